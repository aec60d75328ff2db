CREATE TABLE ncm (
    codncm serial NOT NULL,
    ncm varchar(11),
    descricao varchar,
    CONSTRAINT pkncm PRIMARY KEY (codncm)
);

CREATE TABLE producao (
    codproducao serial NOT NULL,
    data date NOT NULL,
    codprodutogerado integer,
    qtdproducao double precision,
    status varchar(15),
    CONSTRAINT pkproducao PRIMARY KEY (codproducao)
);

CREATE TABLE producaoproduto (
    codproducao integer,
    codprodutoproducao integer,
    quantidadeunt double precision,
    quantidadetot double precision
);

CREATE TABLE loteproduto (
    codloteproduto serial NOT NULL,
    codproduto integer NOT NULL,
    quantidadelote double precision,
    CONSTRAINT pkloteproduto PRIMARY KEY (codloteproduto)
);
