-- configuracaonfce and configuracaocorcaixa were created by entry 2 already; both are
-- repeated here as the back office shipped them.
CREATE TABLE configuracaonfce (
    codconfiguracao serial NOT NULL,
    CONSTRAINT pkconfiguracaonfce PRIMARY KEY (codconfiguracao)
);

CREATE TABLE configuracaocorcaixa (
    codconfiguracaocorcaixa serial NOT NULL,
    CONSTRAINT pkconfiguracaocorcaixa PRIMARY KEY (codconfiguracaocorcaixa)
);

ALTER TABLE caixa ADD modeloimpressoragaveta varchar(20);
ALTER TABLE caixa ADD portaimpressoragaveta varchar(20);
ALTER TABLE caixa ADD tamanhofontelistaprodutos integer DEFAULT 8;
ALTER TABLE caixa ADD negritofontelistaprodutos boolean DEFAULT false;

ALTER TABLE produto ADD permitivendernegativo boolean DEFAULT false;

ALTER TABLE ncm ADD codatividade varchar(11);
ALTER TABLE ncm ADD aliquotaprev double precision;
ALTER TABLE ncm ADD codreceita varchar(10);

ALTER TABLE loteprodutovendanf ADD sequenciaprodutovenda integer;
ALTER TABLE loteprodutovendanf ADD codloteproduto integer;

CREATE TABLE cupomdetroca (
    codcupomdetroca serial NOT NULL,
    status varchar(40),
    codpgtomovimentoecf integer,
    CONSTRAINT pkcupomdetroca PRIMARY KEY (codcupomdetroca)
);

CREATE TABLE operadordecaixa (
    codoperadordecaixa serial NOT NULL,
    codimpressorafiscais integer,
    codfuncionario integer,
    datahoraaberutra timestamp,
    datahorafechamento timestamp,
    tipo varchar(20),
    codformapagamento integer,
    motivo varchar(100),
    valoroperacao double precision,
    marcador boolean,
    gerado boolean,
    verificado boolean,
    codcaixa integer,
    codfuncionarioliberacao integer,
    codvenda integer,
    offline boolean,
    exportado boolean,
    codmovimentoacumulado integer,
    fechamento boolean,
    CONSTRAINT pkoperadordecaixa PRIMARY KEY (codoperadordecaixa)
);

CREATE INDEX IF NOT EXISTS ix_operadordecaixa_codmovimentoacumulado ON operadordecaixa (codmovimentoacumulado);
