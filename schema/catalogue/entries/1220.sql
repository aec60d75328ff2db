ALTER TABLE caixa ADD versao_corcaixa integer DEFAULT -1;

CREATE TABLE offline_corcaixa (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_corcaixa PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_corcaixa()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_corcaixa (codigo) VALUES (NEW.codconfiguracaocorcaixa);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_corcaixa (codigo) VALUES (OLD.codconfiguracaocorcaixa);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_corcaixa (codigo, deletado) VALUES (OLD.codconfiguracaocorcaixa, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_corcaixa()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_corcaixa
    AFTER INSERT OR UPDATE OR DELETE ON configuracaocorcaixa
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_corcaixa();
