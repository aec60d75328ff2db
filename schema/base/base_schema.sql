-- Base schema of the back-office database: the tables that no catalogue entry creates, with
-- the columns they have before entry 0 runs. Every column a catalogue entry adds is left out
-- here, so base schema + catalogue give the final tables. Run on an empty database, then run
-- the catalogue.
-- "float" columns of the back office are double precision here.

-- Settings row; versaobanco must exist before entry 0, since the runner reads it first.
CREATE TABLE configuracao (
    codconfiguracao integer NOT NULL,
    versaobanco varchar(20),
    razaosocial varchar(65),
    utilizabaixaautomaticacomposicao boolean DEFAULT false,
    prodbaixardireto boolean DEFAULT false,
    estoquenegativo boolean DEFAULT false,
    alertaquantidademaxima boolean DEFAULT false,
    utilizarbaixaestoquerestaurante boolean DEFAULT false,
    restaurante boolean DEFAULT false,
    PRIMARY KEY (codconfiguracao)
);

-- The back office always has its one settings row.
INSERT INTO configuracao (codconfiguracao) VALUES (1);

CREATE TABLE cidade (
    codcidade serial NOT NULL,
    nome varchar(60),
    uf varchar(2),
    codigoibge varchar(7),
    PRIMARY KEY (codcidade)
);

CREATE TABLE regimetributario (
    codregime integer NOT NULL,
    descricao varchar(60),
    PRIMARY KEY (codregime)
);

CREATE TABLE emitente (
    codemitente integer NOT NULL,
    razaosocial varchar(65),
    nomefantasia varchar(65),
    cnpj varchar(18),
    inscricaoestadual varchar(20),
    logradouro varchar(60),
    numero varchar(20),
    bairro varchar(41),
    cep varchar(9),
    codcidade integer,
    codregime integer,
    telefone varchar(14),
    PRIMARY KEY (codemitente)
);

CREATE TABLE funcionario (
    codfuncionario integer NOT NULL,
    codcidade integer,
    nome varchar(50),
    cpf varchar(14),
    rg varchar(20),
    logradouro varchar(60),
    numero varchar(10),
    bairro varchar(40),
    cep varchar(9),
    telefone varchar(20),
    celular varchar(20),
    email varchar(80),
    datanascimento date,
    usuario varchar(30),
    senha varchar(50),
    administrador boolean DEFAULT false,
    cargo varchar(30),
    inativo boolean DEFAULT false,
    PRIMARY KEY (codfuncionario)
);

CREATE TABLE modeloserie (
    codmodeloserie integer NOT NULL,
    modelo varchar(2),
    serie varchar(3),
    descricao varchar(50),
    numeroinicionf integer,
    PRIMARY KEY (codmodeloserie)
);

CREATE TABLE planoconta (
    codplanoconta integer NOT NULL,
    descricao varchar(60),
    tipo varchar(1),
    PRIMARY KEY (codplanoconta)
);

CREATE TABLE formapagamento (
    codformapagamento integer NOT NULL,
    descricao varchar(40),
    tipo varchar(20),
    prazo boolean DEFAULT false,
    inativo boolean DEFAULT false,
    PRIMARY KEY (codformapagamento)
);

CREATE TABLE cfop (
    codcfop integer NOT NULL,
    cfop varchar(5),
    descricao varchar(255),
    PRIMARY KEY (codcfop)
);

CREATE TABLE aliquotaecf (
    codaliquotaecf integer NOT NULL,
    descricao varchar(40),
    aliquota double precision,
    codcfopsaida integer,
    PRIMARY KEY (codaliquotaecf)
);

CREATE TABLE setor (
    codsetor integer NOT NULL,
    descricao varchar(50),
    PRIMARY KEY (codsetor)
);

CREATE TABLE grupo (
    codgrupo integer NOT NULL,
    descricao varchar(50),
    codsetor integer,
    PRIMARY KEY (codgrupo)
);

CREATE TABLE marca (
    codmarca serial NOT NULL,
    descricao varchar(50),
    PRIMARY KEY (codmarca)
);

CREATE TABLE unidademedida (
    codunidademedida serial NOT NULL,
    unidade varchar(10),
    descricao varchar(50),
    PRIMARY KEY (codunidademedida)
);

-- permitivendernegativo (3), quantidadeestoquesecundario (808) and venderestoquesecundario
-- (815) come from the catalogue.
CREATE TABLE produto (
    codproduto serial NOT NULL,
    codgrupo integer,
    descricao varchar(50),
    unidademedida varchar(10),
    quantidade double precision DEFAULT 0,
    preco double precision DEFAULT 0,
    cst varchar(3),
    cti varchar(3),
    ncm varchar(10),
    inativo boolean DEFAULT false,
    tipo varchar(20),
    precorevenda double precision DEFAULT 0,
    cstcofins varchar(3),
    cstpis varchar(3),
    csosn varchar(3),
    aliquotaicms double precision,
    origem varchar(80),
    modalidadest varchar(40),
    codigoanp varchar(10),
    classe varchar(30),
    codalternativoa varchar(50),
    codalternativob varchar(50),
    codalternativoc varchar(50),
    aliquotadiferenciadapis double precision,
    aliquotadiferenciadacofins double precision,
    aliquotaporunidadepis double precision,
    aliquotaporunidadecofisn double precision,
    precorevista double precision,
    precominimo numeric(10,4) DEFAULT 0,
    descanp varchar(95),
    percentualglpderivadopetroleo double precision,
    percentualgasnatual double precision,
    percentualgastnaturalimportado double precision,
    valorpartilhaglp double precision,
    unidademedidatrib varchar(10),
    codcfop integer,
    codmarca integer,
    precocusto double precision DEFAULT 0,
    PRIMARY KEY (codproduto)
);

CREATE TABLE codigobarra (
    codcodigobarra integer NOT NULL,
    codproduto integer,
    codigobarra varchar(14),
    PRIMARY KEY (codcodigobarra)
);

-- Keyed by its two products until entry 1219 gives it the id key.
CREATE TABLE produtoorigemfinal (
    codprodutofinal integer NOT NULL,
    codprodutoorigem integer NOT NULL,
    quantidade double precision,
    tipo varchar(10),
    PRIMARY KEY (codprodutofinal, codprodutoorigem)
);

CREATE TABLE promocao (
    codpromocao integer NOT NULL,
    descricao varchar(60),
    datainicio date,
    datafim date,
    inativo boolean DEFAULT false,
    PRIMARY KEY (codpromocao)
);

-- Keyed by promotion and product until entry 1219 gives it the id key.
CREATE TABLE promocaoproduto (
    codpromocao integer NOT NULL,
    codproduto integer NOT NULL,
    precopromocao double precision,
    quantidademinima double precision,
    PRIMARY KEY (codpromocao, codproduto)
);

-- No key until entry 1369 makes codtabpreco the primary key.
CREATE TABLE tabelaprecoproduto (
    codtabpreco serial NOT NULL,
    codproduto integer,
    descricao varchar(50),
    preco double precision
);

CREATE TABLE tabelaprecovendedor (
    codtabelaprecovendedor serial NOT NULL,
    codtabpreco integer,
    codvendedor integer,
    PRIMARY KEY (codtabelaprecovendedor)
);

CREATE TABLE tabelaprecounidademedida (
    codtabprecounidmedida serial NOT NULL,
    codtabpreco integer,
    codunidademedida integer,
    fator double precision,
    PRIMARY KEY (codtabprecounidmedida)
);

CREATE TABLE vendedor (
    codvendedor serial NOT NULL,
    nome varchar(50),
    comissao double precision,
    PRIMARY KEY (codvendedor)
);

CREATE TABLE vinculoprodutocfop (
    codvinculoprodutocfop serial NOT NULL,
    codproduto integer,
    codcfop integer,
    PRIMARY KEY (codvinculoprodutocfop)
);

CREATE TABLE produtopedidovenda (
    codprodutopedidovenda serial NOT NULL,
    codpedidovenda integer,
    codproduto integer,
    quantidade double precision,
    valorunitario double precision,
    PRIMARY KEY (codprodutopedidovenda)
);

-- limitecalculado (1222) and controle (1239) come from the catalogue.
CREATE TABLE cliente (
    codcliente serial NOT NULL,
    cnpjcpf varchar(18),
    razaosocialnome varchar(65),
    telefone varchar(14),
    cep varchar(9),
    logradouro varchar(41),
    numero varchar(20),
    complemento varchar(40),
    bairro varchar(41),
    limite double precision DEFAULT 0,
    inativo boolean DEFAULT false,
    codcidade integer,
    email varchar(100),
    PRIMARY KEY (codcliente)
);

-- codmovimentoacumulado (1218), sincronizado (1219), the scanntech_ columns (1268) and
-- obscomandos (1225) come from the catalogue.
CREATE TABLE venda (
    codvenda serial NOT NULL,
    codmodeloserie integer,
    codformapagamento integer,
    codvendedor integer,
    codtransportadora integer,
    codcliente integer,
    codcfop integer,
    numeronf integer,
    dataemisao date,
    datasaida date,
    horasaida varchar(5),
    descontoacrescimoproduto double precision,
    valortotalproduto double precision,
    cfps integer,
    basecalculoicms double precision,
    valoricms double precision,
    basecalculost double precision,
    valorst double precision,
    valoriss double precision,
    valorfrete double precision,
    valorseguro double precision,
    valoroutrasdespesas double precision,
    valoripi double precision,
    valortotalnf double precision,
    pagopor varchar(1),
    placa varchar(8),
    uf varchar(2),
    quantidade double precision,
    especie varchar(20),
    marca varchar(20),
    numerovolume double precision,
    pesobruto double precision,
    pesoliquido double precision,
    informacaocomplementaradicional varchar(5000),
    informacaocomplementarfisco varchar(2000),
    tipo varchar(1),
    ecf varchar(4),
    loja varchar(4),
    acrescimo double precision,
    exportado boolean,
    situacao varchar(10),
    ccf integer,
    coddav integer,
    coodav integer,
    mesclado boolean,
    impresso boolean,
    cnpjcpf varchar(18),
    nome varchar(45),
    endereco varchar(100),
    coocupom integer,
    hash varchar(45),
    md5r04 varchar(45),
    valorpis numeric(10,2),
    valorcofins numeric(10,2),
    compraexportada boolean,
    qtdcartacorrecao integer,
    totalimpostoibtp numeric(10,2),
    codpedido integer,
    codvendaorigem integer,
    mesacancelada boolean,
    emmanutencao boolean,
    devcodcompra integer,
    codestoqueauxiliar integer,
    finalidade varchar(18),
    nfreferencia varchar(15),
    modelonfrerencia char(2),
    codvendanfrerenciada integer,
    chavedeacessonfreferencia varchar(44),
    aammref char(4),
    serieref varchar(3),
    cnpjref varchar(20),
    ufref varchar(18),
    codcidaderef integer,
    presencacomprador varchar(35),
    refecfmod varchar(2),
    refecfnecf varchar(4),
    refecfcoo varchar(6),
    tiporef varchar(20),
    refnfpcuf varchar(18),
    refnfpaamm varchar(4),
    refnfpcnpj varchar(20),
    refnfpie varchar(20),
    refnfpmod varchar(2),
    refnfpserie varchar(3),
    refnfpnnf varchar(9),
    statusepec varchar(10),
    msgepec varchar(200),
    chaveepec varchar(44),
    nprotepec varchar(44),
    datahoraepec varchar(20),
    lxmlepec varchar(10),
    porcentagemcomissao double precision,
    valorcomisao double precision,
    vfcpufdest double precision,
    vicmsufdest double precision,
    vicmsufremet double precision,
    iss double precision,
    nprotextemporaneo varchar(255),
    tipoemissaonf varchar(10),
    dhemi timestamp,
    dhsaient timestamp,
    dhcont timestamp,
    xjust varchar(200),
    trocovenda double precision,
    codcaixa integer,
    totalibpt double precision,
    horaemissao varchar(8),
    entrega boolean,
    inautorizacaosolicitacao varchar(30),
    autorizacaofp varchar(15),
    retornoconfirmacaofp varchar(30),
    cupomvinculadofp text,
    mensagemretornofp text,
    nuautorizacao varchar(20),
    codfarmaciapopular integer,
    naoenviardatahorasaida boolean,
    vfcp double precision,
    vfcpst double precision,
    vfcpstret double precision,
    codvendaorigemcontigencia integer,
    vendaemcontigencia boolean,
    motivocontigencia varchar(255),
    datahoraentradacontigencia timestamp,
    cnfe integer,
    codoperador integer,
    justificativacancelamento varchar(100),
    trocosolidario boolean,
    arquivoxml bytea,
    intermediador integer,
    codfornecedorintermediario integer,
    codpromocao integer,
    qtdcupompromocao integer,
    PRIMARY KEY (codvenda)
);

-- baixouestoque (1225), estoquesecundario (1320) and the scanntech_ columns (1366) come from
-- the catalogue.
CREATE TABLE produtovenda (
    codproduto integer,
    codvenda integer,
    codcfop integer,
    quantidade double precision,
    valorunitario double precision,
    valortotal double precision,
    aliquotaicms double precision,
    baseicms double precision,
    basest double precision,
    valorst double precision,
    aliquotaipi double precision,
    valoripi double precision,
    cst varchar(3),
    valoricms double precision,
    mva double precision,
    reducao double precision,
    desconto double precision,
    acrescimo double precision,
    codprodutovenda integer,
    situacao varchar(13),
    cti varchar(3),
    piscofins boolean,
    hash varchar(45),
    sequencia serial NOT NULL,
    statusatualizado boolean,
    statusatualizacao boolean,
    codigobarra varchar(14),
    quantidadeproduto numeric(10,4),
    codbaixar integer,
    codbaixaratualizado boolean,
    codbaixaratualizadocancelado boolean,
    datavenda date,
    naoalteraestoque boolean,
    pesoliquidototal numeric(10,2),
    valorpis numeric(10,2),
    valorcofins numeric(10,2),
    valorimpostoibpt numeric(10,2),
    descontosped numeric(10,2),
    acrescimosped numeric(10,2),
    emmanutencao boolean,
    exportacaoproduto boolean,
    valorfrete double precision,
    valorseguro double precision,
    codcupomimportado integer,
    ajustepositivo numeric(10,2),
    ajustenegativo numeric(10,2),
    outrasdespesas double precision,
    frete double precision,
    seguro double precision,
    pesobruto double precision,
    marcador boolean,
    codbaixarnoestoque integer,
    quantidadebaixar double precision,
    tipoproduto varchar(20),
    vbcufdest double precision,
    pfcpufdest double precision,
    picmsufdest double precision,
    picmsinter double precision,
    picmsinterpart double precision,
    vfcpufdest double precision,
    vicmsufdest double precision,
    vicmsufremet double precision,
    codnfimportado integer,
    codnfimportadovenda integer,
    codnfimportadocompra integer,
    unidademedidavenda varchar(3),
    cstpisvenda varchar(2),
    cstcofinsvenda varchar(2),
    cestvenda varchar(7),
    ncmvenda varchar(8),
    descricaoextra varchar(100),
    codpedidoimportado integer,
    alterousaldo boolean,
    obsproduto varchar(200),
    vbcfcp double precision,
    pfcp double precision,
    vfcp double precision,
    vbcfcpst double precision,
    pfcpst double precision,
    vfcpst double precision,
    pst double precision,
    vbcfcpstret double precision,
    pfcpstret double precision,
    vfcpstret double precision,
    unidademedidatrib varchar(3),
    codigoanp varchar(10),
    descanp varchar(95),
    percentualglpderivadopetroleo double precision,
    percentualgasnatual double precision,
    percentualgastnaturalimportado double precision,
    valorpartilhaglp double precision,
    descontoitem double precision,
    acrescimoitem double precision,
    voltouestoque boolean,
    desmembrado boolean,
    xpednumeropedido varchar(15),
    nitemped integer,
    infadprod varchar(500),
    estoquealterado varchar(3),
    codloteprodutoinfadicionalproduto integer,
    aliquotapis double precision,
    aliquotacofins double precision,
    basepis double precision,
    basecofins double precision,
    codproducao integer,
    aliquotaicmsst double precision,
    PRIMARY KEY (sequencia)
);

CREATE TABLE pgtomovimentoecf (
    codpgtomovimentoecf serial NOT NULL,
    codmovimentoecf integer,
    formapagamento varchar(40),
    valorpago double precision,
    estorno varchar(1),
    valorestornado double precision,
    hash varchar(45),
    codformapagamento integer,
    troco numeric(10,2) DEFAULT 0,
    valordescontocupom numeric(10,2),
    valoracrescimocupom numeric(10,2),
    codvenda integer,
    ecf varchar(4),
    emmanutencao boolean,
    vinculado boolean DEFAULT false,
    cancelado boolean DEFAULT false,
    cupomvinculado text,
    datahora timestamp,
    cupomgerencial text,
    nsu varchar(20),
    rede varchar(35),
    datahoratransacao timestamp,
    numeroautotef varchar(20),
    numerodocumentotef varchar(20),
    copomgerencialcancelamento text,
    copomgvinculadocancelamento text,
    cupomgerencialcancelamento text,
    cupomvinculadocancelamento text,
    conferido boolean DEFAULT false,
    codfuncionario integer,
    codcaixa integer,
    prazo boolean DEFAULT false,
    cheque boolean DEFAULT false,
    tef boolean DEFAULT false,
    guiacheque boolean DEFAULT false,
    cnpjcredenciadora varchar(14),
    bandeira varchar(2),
    autorizacao varchar(20),
    codcredenciadora varchar(3),
    donocartao varchar(150),
    dataexpiracao varchar(10),
    ultimosquatrodigitos varchar(4),
    cartaopos boolean,
    codmovimentoacumulado integer,
    status varchar(20),
    PRIMARY KEY (codpgtomovimentoecf)
);

-- The key's spelling is the back office's own.
CREATE TABLE contasareceber (
    codcontasarecebeer serial NOT NULL,
    codplanoconta integer,
    codcliente integer,
    observacao varchar(255),
    documento varchar(255),
    dataemissao date,
    datavencimento date,
    valor double precision,
    datarecebido date,
    valorrecebido double precision,
    portador varchar(41),
    nossonumero varchar(10),
    valorresto double precision,
    situacao varchar(1),
    valorjuros double precision,
    porcentagemjuros double precision,
    valortotal double precision,
    parcela varchar(10),
    codformapagamento integer,
    porcentagemjurostotal double precision,
    valordesconto double precision,
    porcentagemdesconto double precision,
    codvendedor integer,
    exportado boolean,
    vinculo varchar(255),
    geradopor integer,
    geradavariasparcelas varchar(255),
    emmanutencao boolean,
    codvenda integer,
    codformapagamentonorecebimento integer,
    marcador boolean,
    valorjurostotal double precision,
    valormulta double precision,
    valordescontoporcentagem double precision,
    resto integer,
    relatorio boolean,
    dataatualextenso varchar(100),
    datavencextenso varchar(100),
    valorextenso varchar(150),
    local varchar(200),
    codpedidovenda integer,
    marcadorguia boolean,
    creditoutilizado double precision,
    codusuario integer,
    codvendedorquitacao integer,
    dataquitacao date,
    horaquitacao varchar(10),
    codcarne integer,
    codgeracaoparcela integer,
    codpgtoncfe integer,
    codpgtomovimentoecf integer,
    numerodocartao varchar(30),
    numeropedidointerno varchar(30),
    codboleto integer,
    fiscal boolean,
    convertido boolean,
    obsquitacao varchar(255),
    boleto boolean,
    codpgtopedidovenda integer,
    numeroosexterna varchar(15),
    codmovimentoacumulado integer,
    codfuncionarioquitacao integer,
    codentrega integer,
    codpagamentoparcial integer,
    PRIMARY KEY (codcontasarecebeer)
);

CREATE TABLE cheque (
    codcheque serial NOT NULL,
    codcliente integer,
    bandamagnetica varchar(34),
    cnpjcpfproprietario varchar(18),
    valor double precision,
    dataemissao date,
    observacoes varchar(255),
    bompara date,
    proprietario varchar(41),
    status varchar(41),
    exportado boolean,
    valorextenso varchar(100),
    tipocheque varchar(10),
    codfornecedor integer,
    datacompensado date,
    numerocheque varchar(10),
    codvenda integer,
    numerosequenciacheque integer,
    marcador boolean,
    codgrupopagamentocheque integer,
    codbanco integer,
    devolucao boolean,
    linha text,
    codpgtoncfe integer,
    codpgtomovimentoecf integer,
    nometerceiros varchar(100),
    agencia varchar(10),
    conta varchar(10),
    bancocheque varchar(75),
    datadevolucao date,
    codpedidovenda integer,
    devolucaoressarcida boolean,
    ressarcidopor varchar(10),
    chequeentregue varchar(10),
    dataterceiros date,
    documentocar text,
    codpgtocontasareceber integer,
    dataentrada date,
    PRIMARY KEY (codcheque)
);

CREATE TABLE livrocaixa (
    codlivrocaixa serial NOT NULL,
    codplanoconta integer,
    tipo varchar(1),
    datalancamento date,
    valor double precision DEFAULT 0,
    descricao varchar(100),
    valorsaldo double precision,
    saldoacumulado numeric(10,2),
    marcador integer,
    codcontasapagar integer,
    codcontasareceber integer,
    codcliente integer,
    codfornecedor integer,
    codpedidovenda integer,
    lancadomanual boolean DEFAULT false,
    tipoambos char(1),
    entradanavenda boolean DEFAULT false,
    datacompensado date,
    codpgtomovimentoecf integer,
    datahoralancamento timestamp DEFAULT now(),
    codformapagamento integer,
    codfuncionario integer,
    codpgtopedidovenda integer,
    codcomprafornecedor integer,
    codcheque integer,
    fiscal boolean DEFAULT false,
    codoperadordecaixa integer,
    codlivrocaixaestornado integer,
    codlivrocaixaestorno integer,
    codveiculo integer,
    codgrupopagamentocheque integer,
    offline boolean,
    exportado boolean,
    codfolhapagamentofuncionario integer,
    codfolhapagamento integer,
    codcaixasorigem integer,
    codcaixasdestino integer,
    exportarpainelnuvem boolean DEFAULT false,
    codcontrolediarioveiculo integer,
    codrota integer,
    PRIMARY KEY (codlivrocaixa)
);

-- Lookups by parent code: the import finds each child row through these.
CREATE INDEX IF NOT EXISTS ix_venda_modeloserie_numeronf_caixa ON venda (codmodeloserie, numeronf, codcaixa);
CREATE INDEX IF NOT EXISTS ix_produtovenda_codvenda ON produtovenda (codvenda);
CREATE INDEX IF NOT EXISTS ix_pgtomovimentoecf_codvenda ON pgtomovimentoecf (codvenda);
CREATE INDEX IF NOT EXISTS ix_contasareceber_codpgtomovimentoecf ON contasareceber (codpgtomovimentoecf);
CREATE INDEX IF NOT EXISTS ix_cheque_codpgtomovimentoecf ON cheque (codpgtomovimentoecf);
CREATE INDEX IF NOT EXISTS ix_livrocaixa_codpgtomovimentoecf ON livrocaixa (codpgtomovimentoecf);
