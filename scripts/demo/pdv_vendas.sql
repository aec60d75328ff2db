-- Demo store, one PDV sells: NFC-e sales spread over the movements of the session's table
-- "alvo" (pdv_movimentos_*.sql), each with its receipt, XML, items, payments and, by the form
-- of payment, receivables (store credit), a cheque and cash-book entries. About one sale in
-- twenty is cancelled (its items go back to stock); one in seven sells a composite kit; packs
-- move the stock of their unit product (codbaixar). The PDV's own stock follows the sales.
-- Every sale is left unsynchronised for the import.
-- With -v fixo=true (the import benchmark) every sale has exactly five items, a customer and two
-- payments: cash + debit card, cash + cheque, credit card + store credit, PIX + store credit.
--
-- psql variables: codcaixa, numerocaixa (the register), vendas (number of sales to add).
\set ON_ERROR_STOP on
\if :{?fixo}
\else
\set fixo false
\endif
SET client_min_messages = warning;

BEGIN;

-- What the register can sell and to whom: the products and clients it holds.
CREATE TEMP TABLE pp ON COMMIT DROP AS
SELECT row_number() OVER (ORDER BY (tipo = 'Composto'), codproduto)::integer AS n, codproduto, preco,
       unidademedida, tipo, codcfop, cst, cti, aliquotaicms, ncm, descricao
FROM produto WHERE NOT inativo;
CREATE TEMP TABLE cc ON COMMIT DROP AS
SELECT row_number() OVER (ORDER BY codcliente)::integer AS n, codcliente, cnpjcpf, razaosocialnome,
       left(logradouro || ', ' || numero || ' - ' || bairro, 100) AS endereco
FROM cliente WHERE NOT inativo;

SELECT count(*) FILTER (WHERE tipo <> 'Composto') AS nreg, count(*) FILTER (WHERE tipo = 'Composto') AS nkit
FROM pp \gset
SELECT count(*) AS ncc FROM cc \gset
SELECT count(*) AS nalvo FROM alvo \gset
SELECT COALESCE((SELECT max(numeronf) FROM venda WHERE codcaixa = :codcaixa AND codmodeloserie = 1),
                (SELECT COALESCE(numeroinicionf, 1) - 1 FROM modeloserie WHERE codmodeloserie = 1), 0)
       AS ultimonf \gset

-- The sales: number, movement, time, customer and payment pattern.
CREATE TEMP TABLE nv ON COMMIT DROP AS
SELECT nextval(pg_get_serial_sequence('venda', 'codvenda'))::integer AS codvenda, x.*
FROM (SELECT s.i, s.numeronf, a.codmovimentoacumulado, a.codfuncionario,
             date_trunc('second', a.inicio + (a.fim - a.inicio) * (s.pos::numeric / (s.qtd + 1))) AS dh,
             s.numeronf % 20 = 13 AS cancelada,
             s.numeronf % CASE WHEN :fixo THEN 4 ELSE 10 END AS padrao,
             c.codcliente, c.cnpjcpf, c.razaosocialnome, c.endereco
      FROM (SELECT i, :ultimonf + i AS numeronf, ((i - 1) * :nalvo) / :vendas AS ordem,
                   row_number() OVER (PARTITION BY ((i - 1) * :nalvo) / :vendas ORDER BY i) AS pos,
                   count(*) OVER (PARTITION BY ((i - 1) * :nalvo) / :vendas) AS qtd
            FROM generate_series(1, :vendas) AS i) AS s
      JOIN alvo a ON a.ordem = s.ordem
      LEFT JOIN cc c ON c.n = 1 + (s.numeronf * 13) % :ncc
                    AND (:fixo OR s.numeronf % 10 IN (8, 9) OR s.numeronf % 5 = 1)
      ORDER BY s.numeronf) AS x;

-- Items: one to five per sale.
CREATE TEMP TABLE ni ON COMMIT DROP AS
SELECT nv.codvenda, nv.numeronf, nv.dh, nv.cancelada, k AS item, p.*, q.quantidade,
       round((q.quantidade * p.preco)::numeric, 2) AS valortotal,
       CASE WHEN p.descricao LIKE '% FD C/6%' THEN p.codproduto + 1 ELSE 0 END AS codbaixar,
       CASE WHEN p.descricao LIKE '% FD C/6%' THEN q.quantidade * 6 ELSE q.quantidade END AS quantidadeproduto,
       b.base || ((10 - (SELECT sum(substr(b.base, d, 1)::integer * CASE WHEN d % 2 = 0 THEN 3 ELSE 1 END)
                         FROM generate_series(1, 12) AS d) % 10) % 10)::text AS codigobarra
FROM nv
CROSS JOIN LATERAL generate_series(1, CASE WHEN :fixo THEN 5 ELSE 1 + (nv.numeronf * 7) % 5 END) AS k
JOIN pp p ON p.n = CASE WHEN k = 1 AND nv.numeronf % 7 = 3 AND :nkit > 0
                        THEN :nreg + 1 + nv.numeronf % GREATEST(:nkit, 1)
                        ELSE 1 + (nv.numeronf * 31 + k * 17) % :nreg END
CROSS JOIN LATERAL (SELECT CASE WHEN p.unidademedida = 'KG'
                                THEN round(0.3 + ((nv.numeronf * k * 13) % 25) / 10.0, 3)
                                ELSE 1 + (nv.numeronf + k) % 3 END::numeric AS quantidade) AS q
CROSS JOIN LATERAL (SELECT '78912' || lpad((p.codproduto % 10000000)::text, 7, '0') AS base) AS b;

CREATE TEMP TABLE tot ON COMMIT DROP AS
SELECT codvenda, sum(valortotal) AS total, sum(quantidade) AS quantidade,
       sum(round(valortotal * aliquotaicms::numeric / 100, 2)) AS icms,
       sum(valortotal) FILTER (WHERE aliquotaicms > 0) AS baseicms
FROM ni GROUP BY codvenda;

-- Payments: cash (with change), debit and credit cards, PIX, store credit, cash plus cheque.
CREATE TEMP TABLE npg ON COMMIT DROP AS
SELECT nextval(pg_get_serial_sequence('pgtomovimentoecf', 'codpgtomovimentoecf'))::integer AS codpgto, x.*
FROM (SELECT nv.*, t.total, f.ordem, f.codformapagamento, f.valor,
             CASE WHEN f.codformapagamento = 1 AND (:fixo OR nv.padrao < 4)
                  THEN ceil(f.valor / 10) * 10 - f.valor ELSE 0 END AS troco
      FROM nv JOIN tot t USING (codvenda)
      CROSS JOIN LATERAL (VALUES
          (1, CASE WHEN :fixo THEN (ARRAY[1, 1, 2, 6])[1 + nv.padrao]
                   WHEN nv.padrao < 4 THEN 1 WHEN nv.padrao IN (4, 5) THEN 3 WHEN nv.padrao = 6 THEN 2
                   WHEN nv.padrao = 7 THEN 6 WHEN nv.padrao = 8 THEN 5 ELSE 1 END,
              CASE WHEN :fixo THEN round(t.total * 0.4, 2)
                   WHEN nv.padrao = 9 THEN round(t.total * 0.3, 2) ELSE t.total END),
          (2, CASE WHEN :fixo THEN (ARRAY[3, 4, 5, 5])[1 + nv.padrao] WHEN nv.padrao = 9 THEN 4 END,
              t.total - round(t.total * CASE WHEN :fixo THEN 0.4 ELSE 0.3 END, 2)))
          AS f(ordem, codformapagamento, valor)
      WHERE f.codformapagamento IS NOT NULL
      ORDER BY nv.codvenda, f.ordem) AS x;

-- The sale rows.
INSERT INTO venda (codvenda, codmodeloserie, codformapagamento, codvendedor, codcliente, codcfop,
                   numeronf, dataemisao, datasaida, horasaida, descontoacrescimoproduto,
                   valortotalproduto, basecalculoicms, valoricms, basecalculost, valorst, valoriss,
                   valorfrete, valorseguro, valoroutrasdespesas, valoripi, valortotalnf, quantidade,
                   tipo, ecf, loja, acrescimo, exportado, situacao, mesclado, impresso, cnpjcpf, nome,
                   endereco, hash, valorpis, valorcofins, totalimpostoibtp, finalidade,
                   presencacomprador, tipoemissaonf, dhemi, dhsaient, trocovenda, codcaixa, totalibpt,
                   horaemissao, entrega, naoenviardatahorasaida, vendaemcontigencia, cnfe, codoperador,
                   justificativacancelamento, trocosolidario, codmovimentoacumulado, sincronizado,
                   scanntech_desconto, scanntech_enviado, scanntech_cancelamento, scanntech_promocaoativa)
SELECT nv.codvenda, 1, (SELECT codformapagamento FROM npg WHERE npg.codvenda = nv.codvenda AND ordem = 1),
       NULL, nv.codcliente, 1, nv.numeronf, nv.dh::date, nv.dh::date, to_char(nv.dh, 'HH24:MI'), 0,
       t.total, COALESCE(t.baseicms, 0), t.icms, 0, 0, 0, 0, 0, 0, 0, t.total, t.quantidade,
       'S', :'numerocaixa', '0001', 0, false,
       CASE WHEN nv.cancelada THEN 'Cancelada' ELSE 'Emitida' END, false, true,
       nv.cnpjcpf, left(nv.razaosocialnome, 45), nv.endereco, md5('venda' || :codcaixa || '-' || nv.numeronf),
       round(t.total * 0.0065, 2), round(t.total * 0.03, 2), round(t.total * 0.18, 2), 'Normal',
       'Operação presencial', 'Normal', nv.dh, nv.dh,
       (SELECT sum(troco) FROM npg WHERE npg.codvenda = nv.codvenda), :codcaixa,
       round(t.total * 0.18, 2), to_char(nv.dh, 'HH24:MI:SS'), false, true, false,
       10000000 + (nv.numeronf::bigint * 7919 + :codcaixa) % 89999999, nv.codfuncionario,
       CASE WHEN nv.cancelada THEN 'Cliente desistiu da compra no caixa' END, false,
       nv.codmovimentoacumulado, false, 0, false, false, false
FROM nv JOIN tot t USING (codvenda);

INSERT INTO produtovenda (codproduto, codvenda, codcfop, quantidade, valorunitario, valortotal,
                          aliquotaicms, baseicms, basest, valorst, aliquotaipi, valoripi, cst,
                          valoricms, mva, reducao, desconto, acrescimo, codprodutovenda, situacao,
                          cti, piscofins, hash, codigobarra, quantidadeproduto, codbaixar, datavenda,
                          naoalteraestoque, valorpis, valorcofins, valorimpostoibpt, tipoproduto,
                          unidademedidavenda, cstpisvenda, cstcofinsvenda, ncmvenda, unidademedidatrib,
                          descontoitem, acrescimoitem, voltouestoque, aliquotapis, aliquotacofins,
                          basepis, basecofins, baixouestoque, estoquesecundario)
SELECT ni.codproduto, ni.codvenda, ni.codcfop, ni.quantidade, ni.preco, ni.valortotal,
       ni.aliquotaicms, CASE WHEN ni.aliquotaicms > 0 THEN ni.valortotal ELSE 0 END, 0, 0, 0, 0, ni.cst,
       round(ni.valortotal * ni.aliquotaicms::numeric / 100, 2), 0, 0, 0, 0, ni.item,
       CASE WHEN ni.cancelada THEN 'Cancelado' ELSE 'Normal' END, ni.cti, true,
       md5('item' || ni.codvenda || '-' || ni.item), ni.codigobarra, ni.quantidadeproduto, ni.codbaixar,
       ni.dh::date, false, round(ni.valortotal * 0.0065, 2), round(ni.valortotal * 0.03, 2),
       round(ni.valortotal * 0.18, 2), ni.tipo, left(ni.unidademedida, 3), '49', '49', left(ni.ncm, 8),
       left(ni.unidademedida, 3), 0, 0, ni.cancelada, 0.65, 3, ni.valortotal, ni.valortotal, true, false
FROM ni ORDER BY ni.codvenda, ni.item;

INSERT INTO pgtomovimentoecf (codpgtomovimentoecf, codmovimentoecf, formapagamento, valorpago, estorno,
                              valorestornado, hash, codformapagamento, troco, valordescontocupom,
                              valoracrescimocupom, codvenda, ecf, emmanutencao, vinculado, cancelado,
                              datahora, nsu, rede, datahoratransacao, numeroautotef, numerodocumentotef,
                              conferido, codfuncionario, codcaixa, prazo, cheque, tef, guiacheque,
                              cnpjcredenciadora, bandeira, autorizacao, codcredenciadora,
                              ultimosquatrodigitos, cartaopos, codmovimentoacumulado, status)
SELECT npg.codpgto, NULL, f.descricao, npg.valor + npg.troco, 'N', 0,
       md5('pgto' || npg.codpgto), npg.codformapagamento, npg.troco, 0, 0, npg.codvenda,
       :'numerocaixa', false, false, npg.cancelada, npg.dh + npg.ordem * interval '20 seconds',
       CASE WHEN cartao THEN lpad((npg.codpgto::bigint * 7919 % 999999)::text, 6, '0') END,
       CASE WHEN cartao THEN (ARRAY['CIELO', 'REDE', 'STONE'])[1 + npg.numeronf % 3] END,
       CASE WHEN cartao THEN npg.dh + npg.ordem * interval '20 seconds' END,
       CASE WHEN cartao THEN lpad((npg.codpgto::bigint * 104729 % 999999)::text, 6, '0') END,
       CASE WHEN cartao THEN lpad(npg.codpgto::text, 6, '0') END,
       false, npg.codfuncionario, :codcaixa, npg.codformapagamento = 5, npg.codformapagamento = 4,
       cartao, false,
       CASE WHEN cartao THEN '01027058000191' END, CASE WHEN cartao THEN '0' || (1 + npg.numeronf % 3) END,
       CASE WHEN cartao THEN lpad((npg.codpgto::bigint * 31337 % 999999)::text, 6, '0') END,
       CASE WHEN cartao THEN '00' || (1 + npg.numeronf % 3) END,
       CASE WHEN cartao THEN lpad((npg.codpgto::bigint * 61 % 10000)::text, 4, '0') END,
       cartao, npg.codmovimentoacumulado,
       CASE WHEN npg.cancelada THEN 'Cancelado' ELSE 'Aprovado' END
FROM npg
JOIN formapagamento f USING (codformapagamento)
CROSS JOIN LATERAL (SELECT npg.codformapagamento IN (2, 3) AS cartao) AS x;

-- Store credit: one to three monthly instalments per sale.
INSERT INTO contasareceber (codplanoconta, codcliente, observacao, documento, dataemissao, datavencimento,
                            valor, valorrecebido, valorresto, situacao, valorjuros, porcentagemjuros,
                            valortotal, parcela, codformapagamento, exportado, codvenda, marcador,
                            valorjurostotal, valormulta, codpgtomovimentoecf, fiscal,
                            codmovimentoacumulado, codfuncionarioquitacao)
SELECT 1, npg.codcliente, 'Venda NFC-e ' || npg.numeronf || ' caixa ' || :'numerocaixa',
       'NFCE ' || :'numerocaixa' || '-' || npg.numeronf || ' ' || k || '/' || n,
       npg.dh::date, npg.dh::date + 30 * k, parcela, 0, parcela, 'A', 0, 0, parcela, k || '/' || n, 5,
       false, npg.codvenda, false, 0, 0, npg.codpgto, true, npg.codmovimentoacumulado, NULL
FROM npg
CROSS JOIN LATERAL (SELECT 1 + npg.numeronf % 3 AS n) AS np
CROSS JOIN LATERAL generate_series(1, np.n) AS k
CROSS JOIN LATERAL (SELECT CASE WHEN k < np.n THEN round(npg.valor / np.n, 2)
                                ELSE npg.valor - round(npg.valor / np.n, 2) * (np.n - 1) END AS parcela) AS v
WHERE npg.codformapagamento = 5;

INSERT INTO cheque (codcliente, cnpjcpfproprietario, valor, dataemissao, observacoes, bompara, proprietario,
                    status, exportado, tipocheque, numerocheque, codvenda, marcador, codbanco, devolucao,
                    codpgtomovimentoecf, agencia, conta, bancocheque, dataentrada)
SELECT npg.codcliente, npg.cnpjcpf, npg.valor, npg.dh::date, 'Recebido no caixa ' || :'numerocaixa',
       npg.dh::date + 30, left(npg.razaosocialnome, 41), 'Em Carteira', false, 'Pré-datado',
       lpad((100000 + npg.codpgto % 900000)::text, 6, '0'), npg.codvenda, false, 1, false, npg.codpgto,
       lpad((npg.codcliente * 37 % 9999)::text, 4, '0'), lpad((npg.codcliente::bigint * 7919 % 99999)::text, 5, '0') || '-' || npg.codcliente % 10,
       'BANCO DO BRASIL', npg.dh::date
FROM npg WHERE npg.codformapagamento = 4;

-- Cash book: what came into the register (store credit comes in when it is paid; a cancelled
-- sale's money went back to the customer).
INSERT INTO livrocaixa (codplanoconta, tipo, datalancamento, valor, descricao, valorsaldo, marcador,
                        codcliente, lancadomanual, entradanavenda, codpgtomovimentoecf, datahoralancamento,
                        codformapagamento, codfuncionario, fiscal, offline, exportado)
SELECT 1, 'E', npg.dh::date, npg.valor, left('VENDA NFC-E ' || npg.numeronf || ' - ' || f.descricao, 100),
       npg.valor, 0, npg.codcliente, false, true, npg.codpgto, npg.dh + npg.ordem * interval '20 seconds',
       npg.codformapagamento, npg.codfuncionario, true, true, false
FROM npg JOIN formapagamento f USING (codformapagamento)
WHERE npg.codformapagamento <> 5 AND NOT npg.cancelada;

-- Receipts and their XML: authorised, and cancelled afterwards for the cancelled sales.
INSERT INTO nfce (codvenda, nprot, recibo, chnfe, status, cstat, xmotivo, dhrecibo, datanfce, xmlnfc,
                  xmlcancelamento, statusanterior, naoconfirmada, xmotivoanterior)
SELECT nv.codvenda, '135' || lpad((nv.codvenda::bigint * 7919 % 999999999999)::text, 12, '0'),
       '35' || lpad((nv.codvenda::bigint * 104729 % 9999999999999)::text, 13, '0'), k.chave,
       CASE WHEN nv.cancelada THEN 'Cancelada' ELSE 'Autorizada' END,
       CASE WHEN nv.cancelada THEN '135' ELSE '100' END,
       CASE WHEN nv.cancelada THEN 'Evento registrado e vinculado a NF-e' ELSE 'Autorizado o uso da NF-e' END,
       nv.dh + interval '2 seconds', nv.dh::date,
       convert_to('<nfeProc versao="4.00"><NFe><infNFe Id="NFe' || k.chave || '"><ide><mod>65</mod><nNF>'
                  || nv.numeronf || '</nNF></ide></infNFe></NFe></nfeProc>', 'UTF8'),
       CASE WHEN nv.cancelada THEN convert_to('<procEventoNFe><evento><infEvento><chNFe>' || k.chave
                                              || '</chNFe><tpEvento>110111</tpEvento></infEvento></evento></procEventoNFe>', 'UTF8') END,
       CASE WHEN nv.cancelada THEN 'Autorizada' END, false,
       CASE WHEN nv.cancelada THEN 'Autorizado o uso da NF-e' END
FROM nv
CROSS JOIN LATERAL (SELECT '35' || to_char(nv.dh, 'YYMM') || '12345678000195' || '65' || '001'
                           || lpad(nv.numeronf::text, 9, '0') || '1'
                           || lpad(((nv.numeronf::bigint * 7919) % 99999999)::text, 8, '0')
                           || (nv.numeronf % 10)::text AS chave) AS k;

INSERT INTO xmlvenda (codvenda, arquivoxml, data, cstat, status, xmotivo, valido, ambiente)
SELECT n.codvenda, n.xmlnfc, n.dhrecibo, '100', 'Autorizada', 'Autorizado o uso da NF-e', true, 'Homologação'
FROM nfce n JOIN nv USING (codvenda)
UNION ALL
SELECT n.codvenda, n.xmlcancelamento, n.dhrecibo + interval '10 minutes', '135', 'Cancelada',
       'Evento registrado e vinculado a NF-e', true, 'Homologação'
FROM nfce n JOIN nv USING (codvenda) WHERE nv.cancelada;

-- The retail-data partner hears about one sale in four.
INSERT INTO logst (tipo, datahorasolicitacao, tempogasto, baseurl, resource, resposta, codigoresposta,
                   codvenda, codmovimentoacumulado)
SELECT 'VENDA', nv.dh + interval '30 seconds', 120 + nv.numeronf % 400, 'https://api.example.invalid',
       '/api/v2/minoristas/1234/locales/1/cajas/' || :codcaixa || '/movimientos',
       '{"id":' || nv.numeronf || ',"estado":"OK"}', 200, nv.codvenda, nv.codmovimentoacumulado
FROM nv WHERE nv.numeronf % 4 = 0;

-- The register's own stock follows what it sold (packs move their unit product).
UPDATE produto p SET quantidade = p.quantidade - s.qtd
FROM (SELECT CASE WHEN codbaixar > 0 THEN codbaixar ELSE codproduto END AS codproduto,
             sum(quantidadeproduto)::double precision AS qtd
      FROM ni WHERE NOT cancelada GROUP BY 1) AS s
WHERE p.codproduto = s.codproduto;

COMMIT;
