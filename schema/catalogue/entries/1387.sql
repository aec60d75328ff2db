ALTER TABLE caixa ADD versao_config_scanntech integer DEFAULT -1;
ALTER TABLE caixa ADD versao_promocaoscanntech integer DEFAULT -1;

ALTER TABLE logst ADD codcaixafechamento integer DEFAULT NULL;
ALTER TABLE logst ADD datafechamento date DEFAULT NULL;

ALTER TABLE config_scanntech ADD dataenviartudo date DEFAULT NULL;
ALTER TABLE config_scanntech ADD minutosentreconsultapromocao integer DEFAULT 30;
ALTER TABLE config_scanntech ADD dataultimaconsultapromocao timestamp DEFAULT NULL;
ALTER TABLE config_scanntech ADD dataproximaconsultapromocao timestamp DEFAULT NULL;

CREATE TABLE offline_config_scanntech (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_config_scanntech PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_config_scanntech()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_config_scanntech (codigo) VALUES (NEW.id);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_config_scanntech (codigo) VALUES (OLD.id);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_config_scanntech (codigo, deletado) VALUES (OLD.id, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_config_scanntech()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_config_scanntech
    AFTER INSERT OR UPDATE OR DELETE ON config_scanntech
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_config_scanntech();

CREATE TABLE offline_promocaoscanntech (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_promocaoscanntech PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_promocaoscanntech()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_promocaoscanntech (codigo) VALUES (NEW.id);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_promocaoscanntech (codigo) VALUES (OLD.id);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_promocaoscanntech (codigo, deletado) VALUES (OLD.id, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_promocaoscanntech()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_promocaoscanntech
    AFTER INSERT OR UPDATE OR DELETE ON promocaoscanntech
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_promocaoscanntech();

CREATE INDEX IF NOT EXISTS ix_logst_datafechamento ON logst (datafechamento);
