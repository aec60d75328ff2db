-- The partner tables are rebuilt once, with the promotions' status. Dropped only while
-- promocaoscanntech still lacks that column, so a repeated entry keeps their rows and the
-- change capture that later entries put on them.
DO $$
BEGIN
    IF to_regclass('promocaoscanntech') IS NOT NULL AND NOT EXISTS (
        SELECT 1 FROM pg_attribute
        WHERE attrelid = to_regclass('promocaoscanntech')
          AND attname = 'status' AND NOT attisdropped) THEN
        DROP TABLE IF EXISTS config_scanntech;
        DROP TABLE promocaoscanntech;
    END IF;
END
$$;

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
    status varchar(100),
    CONSTRAINT pkpromocaoscanntech PRIMARY KEY (id)
);

ALTER TABLE produtovenda ADD scanntech_unitario_anterior double precision;
ALTER TABLE produtovenda ADD scanntech_valor_total_anterior double precision;
ALTER TABLE produtovenda ADD scanntech_desconto_item_anterior double precision;
ALTER TABLE produtovenda ADD scanntech_desconto double precision;
ALTER TABLE produtovenda ADD scanntech_codpromo double precision;
