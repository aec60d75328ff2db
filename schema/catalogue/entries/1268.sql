CREATE TABLE config_scanntech (
    id serial NOT NULL,
    usuario varchar(200),
    senha varchar(200),
    idempresa varchar(200),
    idlocal varchar(200),
    urlbase text,
    urlbase2 text,
    urlbase3 text,
    urlvendas text,
    urlfechamento text,
    urlpromocao text,
    intervaloentreenvios integer,
    CONSTRAINT pkconfig_scanntech PRIMARY KEY (id)
);

CREATE TABLE logst (
    id serial NOT NULL,
    tipo varchar(30),
    datahorasolicitacao timestamp DEFAULT now(),
    tempogasto integer,
    baseurl text,
    resource text,
    resposta text,
    codigoresposta integer,
    codvenda integer,
    codmovimentoacumulado integer,
    CONSTRAINT pklogst PRIMARY KEY (id)
);

CREATE TABLE promocaoscanntech (
    id serial NOT NULL,
    titulo varchar(255),
    descricao varchar(255),
    tipo varchar(50),
    autor varchar(100),
    datainicio date,
    datafim date,
    jsonpromocao text,
    quantidademaxima integer,
    CONSTRAINT pkpromocaoscanntech PRIMARY KEY (id)
);

ALTER TABLE venda ADD scanntech_desconto double precision;
ALTER TABLE venda ADD scanntech_enviado boolean DEFAULT false;
ALTER TABLE venda ADD scanntech_cancelamento boolean DEFAULT false;
ALTER TABLE venda ADD scanntech_promocaoativa boolean DEFAULT false;

ALTER TABLE movimentoacumulado ADD scanntech_enviado boolean DEFAULT false;

CREATE INDEX IF NOT EXISTS ix_logst_codvenda ON logst (codvenda);
