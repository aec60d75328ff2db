ALTER TABLE caixa ADD ip varchar(15);
ALTER TABLE caixa ADD pdvoffline boolean DEFAULT false;
ALTER TABLE caixa ADD nomedb varchar(50);

-- The change logs carry one integer key per row: both link tables get one.
ALTER TABLE produtoorigemfinal ADD id serial NOT NULL;
ALTER TABLE produtoorigemfinal DROP CONSTRAINT produtoorigemfinal_pkey;
ALTER TABLE produtoorigemfinal ADD CONSTRAINT pkprodutoorigemfinal PRIMARY KEY (id);

ALTER TABLE promocaoproduto ADD id serial NOT NULL;
ALTER TABLE promocaoproduto DROP CONSTRAINT promocaoproduto_pkey;
ALTER TABLE promocaoproduto ADD CONSTRAINT pkpromocaoproduto PRIMARY KEY (id);

ALTER TABLE caixa ADD versao_configuracao integer DEFAULT -1;
ALTER TABLE caixa ADD versao_configuracao2 integer DEFAULT -1;
ALTER TABLE caixa ADD versao_configuracaonfce integer DEFAULT -1;
ALTER TABLE caixa ADD versao_funcionario integer DEFAULT -1;
ALTER TABLE caixa ADD versao_modeloserie integer DEFAULT -1;
ALTER TABLE caixa ADD versao_caixa integer DEFAULT -1;
ALTER TABLE caixa ADD versao_regimetributario integer DEFAULT -1;
ALTER TABLE caixa ADD versao_emitente integer DEFAULT -1;
ALTER TABLE caixa ADD versao_cliente integer DEFAULT -1;
ALTER TABLE caixa ADD versao_planoconta integer DEFAULT -1;
ALTER TABLE caixa ADD versao_formapagamento integer DEFAULT -1;
ALTER TABLE caixa ADD versao_cfop integer DEFAULT -1;
ALTER TABLE caixa ADD versao_aliquotaecf integer DEFAULT -1;
ALTER TABLE caixa ADD versao_setor integer DEFAULT -1;
ALTER TABLE caixa ADD versao_grupo integer DEFAULT -1;
ALTER TABLE caixa ADD versao_produto integer DEFAULT -1;
ALTER TABLE caixa ADD versao_codigobarra integer DEFAULT -1;
ALTER TABLE caixa ADD versao_produtoorigemfinal integer DEFAULT -1;
ALTER TABLE caixa ADD versao_promocao integer DEFAULT -1;
ALTER TABLE caixa ADD versao_promocaoproduto integer DEFAULT -1;

ALTER TABLE movimentoacumulado ADD exportado boolean DEFAULT false;
ALTER TABLE venda ADD codmovimentoacumulado integer;
ALTER TABLE venda ADD sincronizado boolean DEFAULT false;

CREATE TABLE offline_configuracao (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_configuracao PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_configuracao()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_configuracao (codigo) VALUES (NEW.codconfiguracao);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_configuracao (codigo) VALUES (OLD.codconfiguracao);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_configuracao (codigo, deletado) VALUES (OLD.codconfiguracao, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_configuracao()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_configuracao
    AFTER INSERT OR UPDATE OR DELETE ON configuracao
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_configuracao();

CREATE TABLE offline_configuracao2 (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_configuracao2 PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_configuracao2()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_configuracao2 (codigo) VALUES (NEW.codconfiguracao);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_configuracao2 (codigo) VALUES (OLD.codconfiguracao);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_configuracao2 (codigo, deletado) VALUES (OLD.codconfiguracao, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_configuracao2()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_configuracao2
    AFTER INSERT OR UPDATE OR DELETE ON configuracao2
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_configuracao2();

CREATE TABLE offline_configuracaonfce (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_configuracaonfce PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_configuracaonfce()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_configuracaonfce (codigo) VALUES (NEW.codconfiguracao);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_configuracaonfce (codigo) VALUES (OLD.codconfiguracao);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_configuracaonfce (codigo, deletado) VALUES (OLD.codconfiguracao, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_configuracaonfce()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_configuracaonfce
    AFTER INSERT OR UPDATE OR DELETE ON configuracaonfce
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_configuracaonfce();

CREATE TABLE offline_funcionario (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_funcionario PRIMARY KEY (id)
);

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

CREATE TRIGGER tg_offline_funcionario
    AFTER INSERT OR UPDATE OR DELETE ON funcionario
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_funcionario();

CREATE TABLE offline_modeloserie (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_modeloserie PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_modeloserie()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_modeloserie (codigo) VALUES (NEW.codmodeloserie);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_modeloserie (codigo) VALUES (OLD.codmodeloserie);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_modeloserie (codigo, deletado) VALUES (OLD.codmodeloserie, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_modeloserie()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_modeloserie
    AFTER INSERT OR UPDATE OR DELETE ON modeloserie
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_modeloserie();

CREATE TABLE offline_caixa (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_offline_caixa PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_caixa()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_caixa (codigo) VALUES (NEW.codcaixa);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_caixa (codigo) VALUES (OLD.codcaixa);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_caixa (codigo, deletado) VALUES (OLD.codcaixa, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_caixa()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_caixa
    AFTER INSERT OR UPDATE OR DELETE ON caixa
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_caixa();

CREATE TABLE offline_regimetributario (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_regimetributario PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_regimetributario()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_regimetributario (codigo) VALUES (NEW.codregime);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_regimetributario (codigo) VALUES (OLD.codregime);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_regimetributario (codigo, deletado) VALUES (OLD.codregime, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_regimetributario()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_regimetributario
    AFTER INSERT OR UPDATE OR DELETE ON regimetributario
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_regimetributario();

CREATE TABLE offline_emitente (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_emitente PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_emitente()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_emitente (codigo) VALUES (NEW.codemitente);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_emitente (codigo) VALUES (OLD.codemitente);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_emitente (codigo, deletado) VALUES (OLD.codemitente, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_emitente()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_emitente
    AFTER INSERT OR UPDATE OR DELETE ON emitente
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_emitente();

CREATE TABLE offline_cliente (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_cliente PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_cliente()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_cliente (codigo) VALUES (NEW.codcliente);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_cliente (codigo) VALUES (OLD.codcliente);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_cliente (codigo, deletado) VALUES (OLD.codcliente, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_cliente()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_cliente
    AFTER INSERT OR UPDATE OR DELETE ON cliente
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_cliente();

CREATE TABLE offline_planoconta (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_planoconta PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_planoconta()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_planoconta (codigo) VALUES (NEW.codplanoconta);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_planoconta (codigo) VALUES (OLD.codplanoconta);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_planoconta (codigo, deletado) VALUES (OLD.codplanoconta, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_planoconta()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_planoconta
    AFTER INSERT OR UPDATE OR DELETE ON planoconta
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_planoconta();

CREATE TABLE offline_formapagamento (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_formapagamento PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_formapagamento()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_formapagamento (codigo) VALUES (NEW.codformapagamento);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_formapagamento (codigo) VALUES (OLD.codformapagamento);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_formapagamento (codigo, deletado) VALUES (OLD.codformapagamento, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_formapagamento()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_formapagamento
    AFTER INSERT OR UPDATE OR DELETE ON formapagamento
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_formapagamento();

CREATE TABLE offline_cfop (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_cfop PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_cfop()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_cfop (codigo) VALUES (NEW.codcfop);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_cfop (codigo) VALUES (OLD.codcfop);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_cfop (codigo, deletado) VALUES (OLD.codcfop, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_cfop()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_cfop
    AFTER INSERT OR UPDATE OR DELETE ON cfop
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_cfop();

CREATE TABLE offline_aliquotaecf (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_aliquotaecf PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_aliquotaecf()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_aliquotaecf (codigo) VALUES (NEW.codaliquotaecf);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_aliquotaecf (codigo) VALUES (OLD.codaliquotaecf);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_aliquotaecf (codigo, deletado) VALUES (OLD.codaliquotaecf, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_aliquotaecf()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_aliquotaecf
    AFTER INSERT OR UPDATE OR DELETE ON aliquotaecf
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_aliquotaecf();

CREATE TABLE offline_setor (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_setor PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_setor()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_setor (codigo) VALUES (NEW.codsetor);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_setor (codigo) VALUES (OLD.codsetor);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_setor (codigo, deletado) VALUES (OLD.codsetor, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_setor()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_setor
    AFTER INSERT OR UPDATE OR DELETE ON setor
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_setor();

CREATE TABLE offline_grupo (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_grupo PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_grupo()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_grupo (codigo) VALUES (NEW.codgrupo);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_grupo (codigo) VALUES (OLD.codgrupo);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_grupo (codigo, deletado) VALUES (OLD.codgrupo, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_grupo()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_grupo
    AFTER INSERT OR UPDATE OR DELETE ON grupo
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_grupo();

CREATE TABLE offline_produto (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_produto PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_produto()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_produto (codigo) VALUES (NEW.codproduto);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_produto (codigo) VALUES (OLD.codproduto);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_produto (codigo, deletado) VALUES (OLD.codproduto, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_produto()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_produto
    AFTER INSERT OR UPDATE OR DELETE ON produto
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_produto();

CREATE TABLE offline_codigobarra (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_codigobarra PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_codigobarra()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_codigobarra (codigo) VALUES (NEW.codcodigobarra);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_codigobarra (codigo) VALUES (OLD.codcodigobarra);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_codigobarra (codigo, deletado) VALUES (OLD.codcodigobarra, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_codigobarra()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_codigobarra
    AFTER INSERT OR UPDATE OR DELETE ON codigobarra
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_codigobarra();

CREATE TABLE offline_produtoorigemfinal (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_produtoorigemfinal PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_produtoorigemfinal()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_produtoorigemfinal (codigo) VALUES (NEW.id);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_produtoorigemfinal (codigo) VALUES (OLD.id);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_produtoorigemfinal (codigo, deletado) VALUES (OLD.id, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_produtoorigemfinal()
    OWNER TO postgres;

CREATE TRIGGER tg_offline_produtoorigemfinal
    AFTER INSERT OR UPDATE OR DELETE ON produtoorigemfinal
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_produtoorigemfinal();

CREATE TABLE offline_promocao (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_promocao PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_promocao()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_promocao (codigo) VALUES (NEW.codpromocao);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_promocao (codigo) VALUES (OLD.codpromocao);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_promocao (codigo, deletado) VALUES (OLD.codpromocao, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_promocao()
    OWNER TO postgres;

CREATE TRIGGER tg_grava_offline_promocao
    AFTER INSERT OR UPDATE OR DELETE ON promocao
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_promocao();

CREATE TABLE offline_promocaoproduto (
    id serial NOT NULL,
    codigo integer,
    deletado boolean DEFAULT false,
    CONSTRAINT pkoffline_promocaoproduto PRIMARY KEY (id)
);

CREATE OR REPLACE FUNCTION grava_offline_promocaoproduto()
    RETURNS trigger AS
$BODY$
BEGIN
    IF (TG_OP = 'INSERT') THEN
        INSERT INTO offline_promocaoproduto (codigo) VALUES (NEW.id);
    ELSIF (TG_OP = 'UPDATE') THEN
        -- the old key: the PDV still holds the row under it
        INSERT INTO offline_promocaoproduto (codigo) VALUES (OLD.id);
    ELSIF (TG_OP = 'DELETE') THEN
        INSERT INTO offline_promocaoproduto (codigo, deletado) VALUES (OLD.id, true);
    END IF;
    RETURN NEW;
END;
$BODY$
    LANGUAGE plpgsql VOLATILE
    COST 100;
ALTER FUNCTION grava_offline_promocaoproduto()
    OWNER TO postgres;

CREATE TRIGGER tg_grava_offline_promocaoproduto
    AFTER INSERT OR UPDATE OR DELETE ON promocaoproduto
    FOR EACH ROW EXECUTE PROCEDURE grava_offline_promocaoproduto();
