DROP TRIGGER tg_grava_offline_controle_cliente ON public.contasareceber;

-- A receivable changes the client's available credit, so the client must count as changed.
CREATE OR REPLACE FUNCTION grava_offline_controle_cliente()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        UPDATE cliente SET controle = controle+1 WHERE codcliente = NEW.codcliente;
    ELSE
        UPDATE cliente SET controle = controle+1 WHERE codcliente = OLD.codcliente;
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_controle_cliente()
    OWNER TO postgres;

CREATE TRIGGER tg_grava_offline_controle_cliente
    AFTER INSERT OR UPDATE OR DELETE ON public.contasareceber
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_controle_cliente();
