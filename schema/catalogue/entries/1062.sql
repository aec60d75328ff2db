CREATE TABLE configuracao2 (
    codconfiguracao serial NOT NULL,
    CONSTRAINT pkconfiguracao2 PRIMARY KEY (codconfiguracao)
);

-- Guarded so that a repeated entry does not add a second settings row.
INSERT INTO configuracao2 (codconfiguracao)
SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM configuracao2);

-- The explicit key above leaves the sequence behind it.
SELECT setval(pg_get_serial_sequence('configuracao2', 'codconfiguracao'),
              (SELECT max(codconfiguracao) FROM configuracao2));
