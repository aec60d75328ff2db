ALTER TABLE tabelaprecoproduto ADD CONSTRAINT pk_tabelaprecoproduto PRIMARY KEY (codtabpreco);

CREATE TABLE offline_marca (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_marca PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_marca()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_marca (codigo) VALUES (NEW.codmarca);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_marca (codigo) VALUES (OLD.codmarca);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_marca (codigo, deletado) VALUES (OLD.codmarca, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_marca()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_marca
    AFTER INSERT OR UPDATE OR DELETE ON marca
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_marca();

CREATE TABLE offline_unidademedida (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_unidademedida PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_unidademedida()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_unidademedida (codigo) VALUES (NEW.codunidademedida);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_unidademedida (codigo) VALUES (OLD.codunidademedida);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_unidademedida (codigo, deletado) VALUES (OLD.codunidademedida, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_unidademedida()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_unidademedida
    AFTER INSERT OR UPDATE OR DELETE ON unidademedida
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_unidademedida();

CREATE TABLE offline_tabelaprecoproduto (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_tabelaprecoproduto PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_tabelaprecoproduto()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_tabelaprecoproduto (codigo) VALUES (NEW.codtabpreco);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_tabelaprecoproduto (codigo) VALUES (OLD.codtabpreco);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_tabelaprecoproduto (codigo, deletado) VALUES (OLD.codtabpreco, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_tabelaprecoproduto()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_tabelaprecoproduto
    AFTER INSERT OR UPDATE OR DELETE ON tabelaprecoproduto
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_tabelaprecoproduto();

CREATE TABLE offline_tabelaprecovendedor (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_tabelaprecovendedor PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_tabelaprecovendedor()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_tabelaprecovendedor (codigo) VALUES (NEW.codtabelaprecovendedor);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_tabelaprecovendedor (codigo) VALUES (OLD.codtabelaprecovendedor);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_tabelaprecovendedor (codigo, deletado) VALUES (OLD.codtabelaprecovendedor, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_tabelaprecovendedor()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_tabelaprecovendedor
    AFTER INSERT OR UPDATE OR DELETE ON tabelaprecovendedor
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_tabelaprecovendedor();

CREATE TABLE offline_tabelaprecounidademedida (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_tabelaprecounidademedida PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_tabelaprecounidademedida()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_tabelaprecounidademedida (codigo) VALUES (NEW.codtabprecounidmedida);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_tabelaprecounidademedida (codigo) VALUES (OLD.codtabprecounidmedida);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_tabelaprecounidademedida (codigo, deletado) VALUES (OLD.codtabprecounidmedida, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_tabelaprecounidademedida()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_tabelaprecounidademedida
    AFTER INSERT OR UPDATE OR DELETE ON tabelaprecounidademedida
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_tabelaprecounidademedida();

CREATE TABLE offline_vendedor (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_vendedor PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_vendedor()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_vendedor (codigo) VALUES (NEW.codvendedor);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_vendedor (codigo) VALUES (OLD.codvendedor);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_vendedor (codigo, deletado) VALUES (OLD.codvendedor, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_vendedor()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_vendedor
    AFTER INSERT OR UPDATE OR DELETE ON vendedor
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_vendedor();

CREATE TABLE offline_vinculoprodutocfop (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_vinculoprodutocfop PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_vinculoprodutocfop()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_vinculoprodutocfop (codigo) VALUES (NEW.codvinculoprodutocfop);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_vinculoprodutocfop (codigo) VALUES (OLD.codvinculoprodutocfop);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_vinculoprodutocfop (codigo, deletado) VALUES (OLD.codvinculoprodutocfop, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_vinculoprodutocfop()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_vinculoprodutocfop
    AFTER INSERT OR UPDATE OR DELETE ON vinculoprodutocfop
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_vinculoprodutocfop();

CREATE TABLE offline_produtopedidovenda (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_produtopedidovenda PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_produtopedidovenda()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_produtopedidovenda (codigo) VALUES (NEW.codprodutopedidovenda);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_produtopedidovenda (codigo) VALUES (OLD.codprodutopedidovenda);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_produtopedidovenda (codigo, deletado) VALUES (OLD.codprodutopedidovenda, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_produtopedidovenda()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_produtopedidovenda
    AFTER INSERT OR UPDATE OR DELETE ON produtopedidovenda
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_produtopedidovenda();
