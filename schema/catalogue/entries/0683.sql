CREATE TABLE movimentoacumulado (
    codmovimentoacumulado serial NOT NULL,
    codcaixa integer,
    codfuncionario integer,
    datainicial timestamp,
    datafinal timestamp,
    saldofinal double precision DEFAULT 0,
    supervisor boolean DEFAULT false,
    CONSTRAINT pkmovimentoacumulado PRIMARY KEY (codmovimentoacumulado)
);

ALTER TABLE caixa ADD codmovimentoacumulado integer;

CREATE INDEX IF NOT EXISTS ix_movimentoacumulado_caixa_datainicial ON movimentoacumulado (codcaixa, datainicial);
