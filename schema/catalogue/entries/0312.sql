CREATE TABLE xmlvenda (
    codxmlvenda serial NOT NULL,
    codvenda integer,
    arquivoxml bytea,
    data timestamp DEFAULT now(),
    cstat varchar(5),
    status varchar(20),
    xmotivo varchar(255),
    valido boolean,
    ambiente varchar(20),
    CONSTRAINT pkxmlvenda PRIMARY KEY (codxmlvenda)
);

CREATE INDEX IF NOT EXISTS ix_xmlvenda_codvenda ON xmlvenda (codvenda);
