CREATE TABLE caixa (
    codcaixa serial NOT NULL,
    numerocaixa varchar(4),
    codmodeloserie integer,
    status varchar(50) DEFAULT 'Livre',
    codvenda varchar(15),
    CONSTRAINT pkcaixa PRIMARY KEY (codcaixa)
);

CREATE TABLE configuracaonfce (
    codconfiguracao serial NOT NULL,
    CONSTRAINT pkconfiguracaonfce PRIMARY KEY (codconfiguracao)
);

CREATE TABLE configuracaocorcaixa (
    codconfiguracaocorcaixa serial NOT NULL,
    CONSTRAINT pkconfiguracaocorcaixa PRIMARY KEY (codconfiguracaocorcaixa)
);

CREATE TABLE alteracaoquantidade (
    codalteracaoquantidade serial NOT NULL,
    codproduto integer NOT NULL,
    CONSTRAINT pkalteracaoquantidade PRIMARY KEY (codalteracaoquantidade)
);

CREATE TABLE nfce (
    codnfce serial NOT NULL,
    codvenda integer,
    nprot varchar(20),
    recibo varchar(20),
    chnfe varchar(44),
    status varchar(20),
    cstat varchar(5),
    xmotivo varchar(255),
    dhrecibo timestamp,
    dthoraretransmissao timestamp,
    datanfce date,
    xmlnfc bytea,
    xmlcancelamento bytea,
    xmlinutilizacao bytea,
    statusanterior varchar(20),
    naoconfirmada boolean,
    xmotivoanterior varchar(255),
    cont_dhcont timestamp,
    cont_xjust varchar(50),
    cont_iddest varchar(15),
    cont_tpemis varchar(15),
    cont_finnfe varchar(13),
    cont_indfinal varchar(20),
    cont_indpres varchar(12),
    CONSTRAINT pknfce PRIMARY KEY (codnfce)
);

CREATE TABLE loteprodutovendanf (
    codloteprodutovendanf serial NOT NULL,
    codproduto integer NOT NULL,
    qlote double precision DEFAULT 0,
    codvenda integer NOT NULL,
    codpedidovenda integer,
    CONSTRAINT pkloteprodutovendanf PRIMARY KEY (codloteprodutovendanf)
);

ALTER TABLE ncm ADD cest varchar(7);

ALTER TABLE producao ADD sequencia serial;
ALTER TABLE producao ADD naoalteraestoque boolean DEFAULT false;

ALTER TABLE producaoproduto ADD sequencia serial;
ALTER TABLE producaoproduto ADD CONSTRAINT pkproducaoproduto PRIMARY KEY (sequencia);
ALTER TABLE producaoproduto ADD naoalteraestoque boolean DEFAULT false;

CREATE INDEX IF NOT EXISTS ix_nfce_codvenda ON nfce (codvenda);
