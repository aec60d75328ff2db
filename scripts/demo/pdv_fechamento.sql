-- Demo store, one PDV closes the movements listed in the session's table "fechar": a cash
-- withdrawal during the day, the closing count, the closing time and balance, and the
-- retail-data partner's closing report.
--
-- psql variables: codcaixa (the register).
\set ON_ERROR_STOP on
SET client_min_messages = warning;

BEGIN;
CREATE TEMP TABLE caixafechado ON COMMIT DROP AS
SELECT f.codmovimentoacumulado, f.fim, m.datainicial AS inicio, m.codfuncionario,
       COALESCE((SELECT sum(pg.valorpago - pg.troco)
                   FROM pgtomovimentoecf pg
                   JOIN nfce n ON n.codvenda = pg.codvenda AND n.status = 'Autorizada'
                  WHERE pg.codmovimentoacumulado = f.codmovimentoacumulado
                    AND pg.codformapagamento = 1), 0)::numeric AS dinheiro
FROM fechar f JOIN movimentoacumulado m USING (codmovimentoacumulado);

INSERT INTO operadordecaixa (codimpressorafiscais, codfuncionario, datahoraaberutra, datahorafechamento,
                             tipo, codformapagamento, motivo, valoroperacao, marcador, gerado,
                             verificado, codcaixa, codfuncionarioliberacao, codvenda, offline,
                             exportado, codmovimentoacumulado, fechamento)
SELECT NULL, c.codfuncionario, x.quando, x.quando + interval '2 minutes', x.tipo, 1, x.motivo,
       x.valor, false, false, true, :codcaixa, 6, NULL, true, false, c.codmovimentoacumulado,
       x.tipo = 'Fechamento'
FROM caixafechado c
CROSS JOIN LATERAL (VALUES
    (c.inicio + (c.fim - c.inicio) * 0.6, 'Sangria', 'Recolhimento ao cofre',
     floor(c.dinheiro * 0.5 / 50) * 50),
    (c.fim, 'Fechamento', 'Fechamento do caixa',
     100 + c.dinheiro - floor(c.dinheiro * 0.5 / 50) * 50)) AS x(quando, tipo, motivo, valor)
WHERE x.valor > 0 OR x.tipo = 'Fechamento';

UPDATE movimentoacumulado m
   SET datafinal = c.fim,
       saldofinal = 100 + c.dinheiro - floor(c.dinheiro * 0.5 / 50) * 50
  FROM caixafechado c
 WHERE m.codmovimentoacumulado = c.codmovimentoacumulado;

INSERT INTO logst (tipo, datahorasolicitacao, tempogasto, baseurl, resource, resposta,
                   codigoresposta, codvenda, codmovimentoacumulado, codcaixafechamento, datafechamento)
SELECT 'FECHAMENTO', c.fim + interval '1 minute', 180 + c.codmovimentoacumulado % 300,
       'https://api.example.invalid', '/api/v2/minoristas/1234/locales/1/cajas/' || :codcaixa
       || '/cierres', '{"estado":"OK"}', 200, NULL, c.codmovimentoacumulado, :codcaixa, c.fim::date
FROM caixafechado c;
COMMIT;
