-- Demo store, back-office side: master data of a small supermarket chain with two offline
-- NFC-e registers and one online register. Set-based and deterministic (no random()): the
-- same scale always gives the same rows.
--
-- psql variables: produtos (number of products), clientes (number of clients).
\set ON_ERROR_STOP on
SET client_min_messages = warning;
BEGIN;

-- Issuer, its city and tax regime ------------------------------------------------------------
INSERT INTO cidade (codcidade, nome, uf, codigoibge) VALUES
    (1, 'São Paulo', 'SP', '3550308'), (2, 'Campinas', 'SP', '3509502'),
    (3, 'Santos', 'SP', '3548500'), (4, 'Sorocaba', 'SP', '3552205'),
    (5, 'Ribeirão Preto', 'SP', '3543402'), (6, 'Jundiaí', 'SP', '3525904'),
    (7, 'Guarulhos', 'SP', '3518800'), (8, 'Osasco', 'SP', '3534401');
SELECT setval(pg_get_serial_sequence('cidade', 'codcidade'), 8);

INSERT INTO regimetributario (codregime, descricao) VALUES
    (1, 'Simples Nacional'), (2, 'Simples Nacional - excesso de sublimite'), (3, 'Regime Normal');

INSERT INTO emitente (codemitente, razaosocial, nomefantasia, cnpj, inscricaoestadual, logradouro,
                      numero, bairro, cep, codcidade, codregime, telefone)
VALUES (1, 'SUPERMERCADO VALDRINO LTDA', 'Valdrino Supermercados', '12.345.678/0001-95',
        '110.042.490.114', 'Avenida Paulista', '1500', 'Bela Vista', '01310-200', 1, 3,
        '(11)3251-4000');

-- Settings rows --------------------------------------------------------------------------------
UPDATE configuracao
   SET razaosocial = 'SUPERMERCADO VALDRINO LTDA',
       utilizabaixaautomaticacomposicao = true,   -- kits are produced from their components
       estoquenegativo = true;
UPDATE configuracao2 SET temposincronismopdv = 300000;   -- a cycle every 5 minutes
INSERT INTO configuracaonfce DEFAULT VALUES;
INSERT INTO configuracaocorcaixa DEFAULT VALUES;

-- People ---------------------------------------------------------------------------------------
INSERT INTO funcionario (codfuncionario, nome, usuario, senha, cargo, inativo) VALUES
    (1, 'MARCOS VALDRINO', 'marcos', '1234', 'Gerente', false),
    (2, 'ANA PAULA SOUZA', 'ana', '1234', 'Operador de Caixa', false),
    (3, 'CARLOS EDUARDO LIMA', 'carlos', '1234', 'Operador de Caixa', false),
    (4, 'JULIANA FERREIRA', 'juliana', '1234', 'Operador de Caixa', false),
    (5, 'RAFAEL OLIVEIRA', 'rafael', '1234', 'Operador de Caixa', false),
    (6, 'PATRICIA ALMEIDA', 'patricia', '1234', 'Fiscal de Caixa', false),
    (7, 'LUCAS PEREIRA', 'lucas', '1234', 'Repositor', false),
    (8, 'FERNANDA COSTA', 'fernanda', '1234', 'Operador de Caixa', true);

-- Fiscal model/series and the registers: 001 and 002 sell offline, 003 is always online -------
INSERT INTO modeloserie (codmodeloserie, modelo, serie, descricao, numeroinicionf) VALUES
    (1, '65', '1', 'NFC-e série 1', 1),
    (2, '55', '1', 'NF-e série 1', 1);

INSERT INTO caixa (codcaixa, numerocaixa, codmodeloserie, codvenda, ip, pdvoffline, nomedb) VALUES
    (1, '001', 1, '0', '127.0.0.1', true, 'pdv01'),
    (2, '002', 1, '0', '127.0.0.1', true, 'pdv02'),
    (3, '003', 1, '0', '127.0.0.1', false, NULL);
SELECT setval(pg_get_serial_sequence('caixa', 'codcaixa'), 3);

-- Accounts, payment forms, CFOP, tax rates ------------------------------------------------------
INSERT INTO planoconta (codplanoconta, descricao, tipo) VALUES
    (1, 'RECEITA DE VENDAS', 'C'), (2, 'RECEBIMENTO DE CLIENTES', 'C'),
    (3, 'SUPRIMENTO DE CAIXA', 'C'), (4, 'SANGRIA DE CAIXA', 'D'),
    (5, 'FORNECEDORES', 'D'), (6, 'DESPESAS OPERACIONAIS', 'D');

INSERT INTO formapagamento (codformapagamento, descricao, tipo, prazo, inativo) VALUES
    (1, 'DINHEIRO', 'Dinheiro', false, false),
    (2, 'CARTÃO DE CRÉDITO', 'Cartão', false, false),
    (3, 'CARTÃO DE DÉBITO', 'Cartão', false, false),
    (4, 'CHEQUE', 'Cheque', false, false),
    (5, 'CREDIÁRIO', 'Crediário', true, false),
    (6, 'PIX', 'PIX', false, false);

INSERT INTO cfop (codcfop, cfop, descricao) VALUES
    (1, '5102', 'Venda de mercadoria adquirida ou recebida de terceiros'),
    (2, '5405', 'Venda de mercadoria com ST, contribuinte substituído'),
    (3, '5101', 'Venda de produção do estabelecimento'),
    (4, '5929', 'Lançamento relativo a operação registrada em ECF'),
    (5, '1202', 'Devolução de venda de mercadoria adquirida de terceiros');

INSERT INTO aliquotaecf (codaliquotaecf, descricao, aliquota, codcfopsaida) VALUES
    (1, 'ISENTO', 0, 1), (2, 'T18,00', 18, 1), (3, 'T12,00', 12, 1),
    (4, 'T07,00', 7, 1), (5, 'SUBSTITUIÇÃO TRIBUTÁRIA', 0, 2), (6, 'T04,00', 4, 3);

-- NCM codes: a fixed core plus one per hundred products -----------------------------------------
INSERT INTO ncm (codncm, ncm, descricao, cest, codatividade, aliquotaprev, codreceita)
SELECT n,
       lpad((10000000 + n::bigint * 7919 % 89999999)::text, 8, '0'),
       'NCM demonstrativo ' || n,
       lpad((n * 13 % 9999999)::text, 7, '0'),
       NULL, 0, NULL
FROM generate_series(1, 50 + :produtos / 100) AS n;
SELECT setval(pg_get_serial_sequence('ncm', 'codncm'), (SELECT max(codncm) FROM ncm));

-- Sectors and groups: each group brings its own items, brands and sizes ------------------------
INSERT INTO setor (codsetor, descricao) VALUES
    (1, 'MERCEARIA'), (2, 'BEBIDAS'), (3, 'HORTIFRUTI'), (4, 'AÇOUGUE'),
    (5, 'LIMPEZA'), (6, 'HIGIENE E PERFUMARIA');

CREATE TEMP TABLE grupo_demo (
    codgrupo integer, codsetor integer, descricao text, unidade text, preco numeric,
    aliquota double precision, cst text, itens text[], marcas text[], tamanhos text[]
) ON COMMIT DROP;
INSERT INTO grupo_demo VALUES
 (1, 1, 'CEREAIS E GRÃOS', 'UN', 8.90, 7, '000',
  '{ARROZ TIPO 1,FEIJÃO CARIOCA,FEIJÃO PRETO,LENTILHA,GRÃO DE BICO,MILHO PIPOCA,ARROZ INTEGRAL,ERVILHA SECA}',
  '{CAMIL,TIO JOÃO,KICALDO,PRATO FINO,BROTO LEGAL,YOKI,SEPÉ,NAMORADO}', '{1KG,2KG,5KG,500G}'),
 (2, 1, 'MASSAS E MOLHOS', 'UN', 5.49, 18, '000',
  '{ESPAGUETE,PARAFUSO,PENNE,LASANHA,MOLHO DE TOMATE,EXTRATO DE TOMATE,MACARRÃO INSTANTÂNEO,AVE MARIA}',
  '{BARILLA,RENATA,ADRIA,GALO,DONA BENTA,POMAROLA,QUERO,NISSIN}', '{500G,1KG,340G,200G}'),
 (3, 1, 'MATINAIS', 'UN', 12.90, 18, '000',
  '{CAFÉ TORRADO,ACHOCOLATADO,CEREAL MATINAL,AVEIA EM FLOCOS,CHÁ MATE,LEITE EM PÓ,GRANOLA,CAPPUCCINO}',
  '{PILÃO,MELITTA,3 CORAÇÕES,NESCAU,TODDY,QUAKER,NINHO,KELLOGGS}', '{500G,250G,400G,1KG}'),
 (4, 1, 'ÓLEOS E TEMPEROS', 'UN', 9.79, 12, '000',
  '{ÓLEO DE SOJA,AZEITE EXTRA VIRGEM,SAL REFINADO,VINAGRE,MAIONESE,KETCHUP,MOSTARDA,ALHO TRITURADO}',
  '{LIZA,SOYA,GALLO,ANDORINHA,CISNE,HEINZ,HELLMANNS,KITANO}', '{900ML,500ML,1KG,250G}'),
 (5, 2, 'REFRIGERANTES', 'UN', 7.99, 18, '060',
  '{REFRIGERANTE COLA,REFRIGERANTE GUARANÁ,REFRIGERANTE LARANJA,REFRIGERANTE LIMÃO,ÁGUA TÔNICA,REFRIGERANTE UVA}',
  '{COCA COLA,ANTARCTICA,FANTA,SPRITE,SCHWEPPES,PEPSI,KUAT,SUKITA}', '{2L,350ML,600ML,1,5L}'),
 (6, 2, 'CERVEJAS', 'UN', 4.29, 18, '060',
  '{CERVEJA PILSEN,CERVEJA PURO MALTE,CERVEJA IPA,CERVEJA SEM ÁLCOOL,CERVEJA WEISS,CERVEJA LAGER}',
  '{SKOL,BRAHMA,HEINEKEN,AMSTEL,ITAIPAVA,ORIGINAL,STELLA ARTOIS,EISENBAHN}', '{LATA 350ML,LONG NECK 330ML,600ML,LATÃO 473ML}'),
 (7, 2, 'SUCOS E ÁGUAS', 'UN', 5.99, 18, '000',
  '{SUCO DE UVA,SUCO DE LARANJA,NÉCTAR DE PÊSSEGO,ÁGUA MINERAL,ÁGUA COM GÁS,ISOTÔNICO,CHÁ GELADO}',
  '{DEL VALLE,MAGUARY,ADES,CRYSTAL,BONAFONT,GATORADE,LEÃO,SUFRESH}', '{1L,500ML,1,5L,200ML}'),
 (8, 3, 'FRUTAS', 'KG', 6.99, 0, '040',
  '{BANANA PRATA,MAÇÃ GALA,LARANJA PERA,MAMÃO FORMOSA,UVA ITÁLIA,MELANCIA,ABACAXI PÉROLA,LIMÃO TAHITI}',
  '{CEAGESP,SELECIONADA,ORGÂNICA,NACIONAL}', '{GRANEL,BANDEJA}'),
 (9, 3, 'LEGUMES E VERDURAS', 'KG', 5.49, 0, '040',
  '{TOMATE,BATATA,CEBOLA,CENOURA,ABOBRINHA,PIMENTÃO VERDE,ALFACE CRESPA,BETERRABA}',
  '{CEAGESP,SELECIONADA,ORGÂNICA,HIDROPÔNICA}', '{GRANEL,BANDEJA}'),
 (10, 4, 'CARNES', 'KG', 39.90, 7, '000',
  '{ALCATRA,PICANHA,CONTRAFILÉ,COXÃO MOLE,FRALDINHA,COSTELA BOVINA,LINGUIÇA TOSCANA,FRANGO INTEIRO}',
  '{FRIBOI,SWIFT,SADIA,SEARA,MINERVA,MARFRIG}', '{KG,BANDEJA}'),
 (11, 5, 'LIMPEZA', 'UN', 6.49, 18, '000',
  '{DETERGENTE,SABÃO EM PÓ,AMACIANTE,ÁGUA SANITÁRIA,DESINFETANTE,LIMPADOR MULTIUSO,ESPONJA,SACO DE LIXO}',
  '{YPÊ,OMO,COMFORT,QBOA,VEJA,PINHO SOL,SCOTCH BRITE,DOWNY}', '{500ML,1L,2L,1KG}'),
 (12, 6, 'HIGIENE', 'UN', 11.90, 18, '000',
  '{SABONETE,SHAMPOO,CONDICIONADOR,CREME DENTAL,DESODORANTE,PAPEL HIGIÊNICO,ESCOVA DENTAL,FIO DENTAL}',
  '{DOVE,LUX,PANTENE,COLGATE,REXONA,NEVE,ORAL B,PALMOLIVE}', '{90G,350ML,200ML,12 ROLOS}');

INSERT INTO grupo (codgrupo, descricao, codsetor)
SELECT codgrupo, descricao, codsetor FROM grupo_demo;

-- Products -------------------------------------------------------------------------------------
-- The last "kits" products are composite ("Composto"): baskets and barbecue kits produced from
-- three components when they are sold. Every 50th product (code ending in 07, 57) is a pack of
-- six of the next product: the PDVs sell it moving the unit product's stock (codbaixar).
CREATE TEMP TABLE param ON COMMIT DROP AS
SELECT :produtos::integer AS produtos,
       GREATEST(3, :produtos / 200)::integer AS kits,
       (SELECT count(*) FROM grupo_demo)::integer AS grupos,
       (SELECT count(*) FROM ncm)::integer AS ncms;

INSERT INTO produto (codproduto, codgrupo, descricao, unidademedida, quantidade, preco, cst, cti, ncm,
                     inativo, tipo, precorevenda, cstcofins, cstpis, csosn, aliquotaicms, origem,
                     modalidadest, codigoanp, classe, codalternativoa, codalternativob,
                     codalternativoc, aliquotadiferenciadapis, aliquotadiferenciadacofins,
                     aliquotaporunidadepis, aliquotaporunidadecofisn, precorevista, precominimo,
                     descanp, percentualglpderivadopetroleo, percentualgasnatual,
                     percentualgastnaturalimportado, valorpartilhaglp, unidademedidatrib, codcfop,
                     precocusto, permitivendernegativo, quantidadeestoquesecundario,
                     venderestoquesecundario)
SELECT i,
       CASE WHEN kit THEN 1 ELSE g.codgrupo END,
       left(CASE
              WHEN kit AND i % 2 = 0 THEN 'CESTA BÁSICA ' || (i - p.produtos + p.kits)
              WHEN kit THEN 'KIT CHURRASCO ' || (i - p.produtos + p.kits)
              ELSE g.itens[1 + k % array_length(g.itens, 1)] || ' '
                   || g.marcas[1 + (k / array_length(g.itens, 1)) % array_length(g.marcas, 1)] || ' '
                   || g.tamanhos[1 + (k / (array_length(g.itens, 1) * array_length(g.marcas, 1)))
                                     % array_length(g.tamanhos, 1)]
                   || CASE WHEN i % 50 = 7 THEN ' FD C/6' ELSE '' END
                   || CASE WHEN k >= array_length(g.itens, 1) * array_length(g.marcas, 1)
                                     * array_length(g.tamanhos, 1)
                           THEN ' L' || (k / (array_length(g.itens, 1) * array_length(g.marcas, 1)
                                              * array_length(g.tamanhos, 1)))
                           ELSE '' END
            END, 50),
       CASE WHEN kit THEN 'UN' ELSE g.unidade END,
       CASE WHEN kit THEN 0 ELSE 40 + (i * 37) % 460 END,                      -- stock on hand
       price, g.cst, '000',
       (SELECT n.ncm FROM ncm n WHERE n.codncm = 1 + i % p.ncms),
       false,
       CASE WHEN kit THEN 'Composto' ELSE 'Normal' END,
       round(price * 0.95, 2), '49', '49', CASE WHEN g.cst = '060' THEN '500' ELSE '102' END,
       g.aliquota, '0 - Nacional', NULL, NULL, NULL,
       'A' || lpad(i::text, 7, '0'), NULL, NULL, 0, 0, 0, 0,
       round(price * 1.05, 2), round(price * 0.90, 2),
       NULL, 0, 0, 0, 0, CASE WHEN kit THEN 'UN' ELSE g.unidade END,
       CASE WHEN g.cst = '060' THEN 2 ELSE 1 END,
       round(price * 0.68, 2), true, 0, false
FROM param p
CROSS JOIN generate_series(1, p.produtos) AS i
CROSS JOIN LATERAL (SELECT i > p.produtos - p.kits AS kit, (i - 1) / p.grupos AS k) AS x
JOIN grupo_demo g ON g.codgrupo = 1 + (i - 1) % p.grupos
CROSS JOIN LATERAL (
    SELECT CASE WHEN x.kit THEN 89.90 + (i % 7) * 10
                ELSE round(g.preco * (0.6 + ((i::bigint * 7919) % 140) / 100.0)
                           * CASE WHEN i % 50 = 7 THEN 6 ELSE 1 END, 2) - 0.01
           END::numeric AS price) AS pr;
SELECT setval(pg_get_serial_sequence('produto', 'codproduto'), (SELECT max(codproduto) FROM produto));

-- Two EAN-13 barcodes per product (the '789' Brazilian prefix and an internal '200' one), with
-- their check digits.
INSERT INTO codigobarra (codcodigobarra, codproduto, codigobarra)
SELECT (c.codproduto - 1) * 2 + v,
       c.codproduto,
       base || ((10 - (SELECT sum(substr(base, d, 1)::integer * CASE WHEN d % 2 = 0 THEN 3 ELSE 1 END)
                       FROM generate_series(1, 12) AS d) % 10) % 10)::text
FROM produto c
CROSS JOIN generate_series(1, 2) AS v
CROSS JOIN LATERAL (SELECT CASE WHEN v = 1 THEN '78912' || lpad((c.codproduto % 10000000)::text, 7, '0')
                                ELSE '200' || lpad(c.codproduto::text, 9, '0') END AS base) AS b;

-- Composition: each kit is made of three products of the store.
INSERT INTO produtoorigemfinal (codprodutofinal, codprodutoorigem, quantidade, tipo)
SELECT f.codproduto,
       1 + (f.codproduto * 37 + j * 101) % (p.produtos - p.kits),
       (ARRAY[1, 2, 0.5])[j],
       'Composto'
FROM param p
JOIN produto f ON f.tipo = 'Composto'
CROSS JOIN generate_series(1, 3) AS j
WHERE p.produtos > p.kits;

-- Promotions --------------------------------------------------------------------------------
INSERT INTO promocao (codpromocao, descricao, datainicio, datafim, inativo) VALUES
    (1, 'OFERTAS DA SEMANA', current_date - 3, current_date + 4, false),
    (2, 'FESTIVAL DA CERVEJA', current_date - 10, current_date + 20, false),
    (3, 'QUEIMA DE ESTOQUE LIMPEZA', current_date - 40, current_date - 10, true);

INSERT INTO promocaoproduto (codpromocao, codproduto, precopromocao, quantidademinima)
SELECT pr.codpromocao, c.codproduto, round((c.preco * 0.85)::numeric, 2) - 0.01,
       CASE WHEN pr.codpromocao = 2 THEN 6 ELSE 1 END
FROM promocao pr
JOIN produto c ON c.tipo = 'Normal'
 AND c.codgrupo = CASE pr.codpromocao WHEN 1 THEN c.codgrupo WHEN 2 THEN 6 ELSE 11 END
 AND c.codproduto % CASE pr.codpromocao WHEN 1 THEN 53 ELSE 17 END = 3;

-- Retail-data partner: its settings row and two of its promotions.
INSERT INTO config_scanntech (usuario, senha, idempresa, idlocal, urlbase, urlvendas, urlfechamento,
                              urlpromocao, intervaloentreenvios)
VALUES ('valdrino', 'demo', '1234', '1', 'https://api.example.invalid', '/vendas', '/fechamentos',
        '/promocoes', 10);
INSERT INTO promocaoscanntech (titulo, descricao, tipo, autor, datainicio, datafim, jsonpromocao,
                               quantidademaxima, status)
VALUES ('LEVE 3 PAGUE 2', 'Leve 3 pague 2 em refrigerantes', 'LLEVA_PAGA', 'fornecedor',
        current_date - 2, current_date + 12, '{"itens":[5,17,29]}', 3, 'ACEPTADA'),
       ('DESCONTO 10%', '10% em cervejas puro malte', 'DESCUENTO_VARIABLE', 'fornecedor',
        current_date - 1, current_date + 6, '{"itens":[6,18,30]}', 12, 'ACEPTADA');

-- Clients and their open and paid receivables -----------------------------------------------
INSERT INTO cliente (codcliente, cnpjcpf, razaosocialnome, telefone, cep, logradouro, numero,
                     complemento, bairro, limite, inativo, codcidade, email)
SELECT i,
       to_char(100 + (i::bigint * 7919) % 900, 'FM000') || '.' || to_char((i::bigint * 104729) % 1000, 'FM000') || '.'
           || to_char((i * 31) % 1000, 'FM000') || '-' || to_char(i % 100, 'FM00'),
       left((ARRAY['MARIA','JOSÉ','ANA','JOÃO','ANTÔNIO','FRANCISCA','CARLOS','PAULO','ADRIANA',
                   'LUCAS','JULIANA','MÁRCIA','PEDRO','ALINE','SANDRA','RICARDO'])[1 + i % 16] || ' '
            || (ARRAY['DA SILVA','DOS SANTOS','OLIVEIRA','SOUZA','RODRIGUES','FERREIRA','ALVES',
                      'PEREIRA','LIMA','GOMES','COSTA','RIBEIRO','MARTINS','CARVALHO'])[1 + (i / 16) % 14]
            || CASE WHEN i > 224 THEN ' ' || i ELSE '' END, 65),
       '(11)9' || to_char(1000 + (i * 37) % 9000, 'FM0000') || '-' || to_char((i * 53) % 10000, 'FM0000'),
       to_char(1000 + i % 8999, 'FM00000') || '-' || to_char(i % 1000, 'FM000'),
       (ARRAY['RUA DAS FLORES','AV. BRASIL','RUA XV DE NOVEMBRO','RUA SÃO JOSÉ','AV. INDEPENDÊNCIA',
              'RUA DOM PEDRO II','RUA SETE DE SETEMBRO','AV. DAS NAÇÕES'])[1 + i % 8],
       (10 + (i * 13) % 1990)::text,
       CASE WHEN i % 4 = 0 THEN 'APTO ' || (11 + i % 90) ELSE NULL END,
       (ARRAY['CENTRO','VILA NOVA','JARDIM AMÉRICA','SANTA CECÍLIA','BELA VISTA','MOOCA'])[1 + i % 6],
       500 + (i % 10) * 500,
       i % 37 = 0,
       1 + i % 8,
       'cliente' || i || '@example.com'
FROM generate_series(1, :clientes) AS i;
SELECT setval(pg_get_serial_sequence('cliente', 'codcliente'), (SELECT max(codcliente) FROM cliente));

-- Three out of five clients buy on credit: one to three instalments each, the older ones paid.
INSERT INTO contasareceber (codplanoconta, codcliente, observacao, documento, dataemissao,
                            datavencimento, valor, datarecebido, valorrecebido, valorresto, situacao,
                            valorjuros, porcentagemjuros, valortotal, parcela, codformapagamento,
                            exportado, geradopor, fiscal)
SELECT 2, c.codcliente, 'Compra a prazo na loja',
       'CR-' || c.codcliente || '-' || n, current_date - 45,
       current_date - 45 + 30 * n,
       valor, CASE WHEN n = 1 THEN current_date - 16 END,
       CASE WHEN n = 1 THEN valor ELSE 0 END,
       CASE WHEN n = 1 THEN 0 ELSE valor END,
       CASE WHEN n = 1 THEN 'Q' ELSE 'A' END,
       0, 0, valor, n || '/' || (1 + c.codcliente % 3), 5, true, 1, false
FROM cliente c
CROSS JOIN LATERAL generate_series(1, 1 + c.codcliente % 3) AS n
CROSS JOIN LATERAL (SELECT round((40 + (c.codcliente * 7 + n * 13) % 260)::numeric, 2)::double precision AS valor) AS v
WHERE c.codcliente % 5 < 3;

-- Opening stock, kept aside (outside the back office's tables) to show what the imports moved.
CREATE SCHEMA IF NOT EXISTS demo;
DROP TABLE IF EXISTS demo.estoqueinicial;
CREATE TABLE demo.estoqueinicial AS
SELECT codproduto, quantidade, quantidadeestoquesecundario FROM produto;

COMMIT;
