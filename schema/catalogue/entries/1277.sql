CREATE OR REPLACE FUNCTION grava_offline_funcionario()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_funcionario (codigo) VALUES (NEW.codfuncionario);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_funcionario (codigo) VALUES (OLD.codfuncionario);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_funcionario (codigo, deletado) VALUES (OLD.codfuncionario, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_funcionario()
    OWNER TO postgres;
