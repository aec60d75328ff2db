-- Demo store, one PDV's first working days: one cash movement a day for the last few days
-- (closed by pdv_fechamento.sql once their sales exist) and today's movement, still open.
-- Each movement opens with the change float brought to the register.
--
-- psql variables: codcaixa (the register), vendas (sales to spread over the movements).
-- Fills the session's tables "alvo" (movements that get sales, with their time window) and
-- "fechar" (movements to close, with their closing time), read by pdv_vendas.sql and
-- pdv_fechamento.sql in the same session.
\set ON_ERROR_STOP on
SET client_min_messages = warning;

CREATE TEMP TABLE alvo (codmovimentoacumulado integer, codfuncionario integer, inicio timestamp,
                        fim timestamp, ordem integer);
CREATE TEMP TABLE fechar (codmovimentoacumulado integer, fim timestamp);

BEGIN;
WITH dias AS (SELECT GREATEST(2, LEAST(7, (:vendas + 9) / 10)) AS d),
     planejado AS (
         SELECT n, 2 + (:codcaixa + n) % 4 AS codfuncionario,
                CASE WHEN n < d THEN (current_date - (d - n))::timestamp + interval '7 hours'
                                     + (:codcaixa * 7) * interval '1 minute'
                     ELSE date_trunc('minute', localtimestamp) - interval '4 hours' END AS inicio,
                CASE WHEN n < d THEN (current_date - (d - n))::timestamp + interval '21 hours 30 minutes'
                                     + (:codcaixa * 3) * interval '1 minute'
                     ELSE date_trunc('minute', localtimestamp) - interval '5 minutes' END AS fim,
                n < d AS fecha
         FROM dias, generate_series(0, d) AS n),
     novo AS (
         INSERT INTO movimentoacumulado (codcaixa, codfuncionario, datainicial, datafinal, saldofinal,
                                         supervisor, exportado, scanntech_enviado)
         SELECT :codcaixa, codfuncionario, inicio, NULL, 0, false, false, false
         FROM planejado ORDER BY n
         RETURNING codmovimentoacumulado, codfuncionario, datainicial)
INSERT INTO alvo
SELECT novo.codmovimentoacumulado, novo.codfuncionario, p.inicio, p.fim, p.n
FROM novo JOIN planejado p ON p.inicio = novo.datainicial;

INSERT INTO fechar
SELECT a.codmovimentoacumulado, a.fim FROM alvo a
WHERE a.ordem < (SELECT max(ordem) FROM alvo);

INSERT INTO operadordecaixa (codimpressorafiscais, codfuncionario, datahoraaberutra, datahorafechamento,
                             tipo, codformapagamento, motivo, valoroperacao, marcador, gerado,
                             verificado, codcaixa, codfuncionarioliberacao, codvenda, offline,
                             exportado, codmovimentoacumulado, fechamento)
SELECT NULL, a.codfuncionario, a.inicio, a.inicio + interval '1 minute', 'Suprimento', 1,
       'Troco inicial', 100, false, false, true, :codcaixa, 1, NULL, true, false,
       a.codmovimentoacumulado, false
FROM alvo a;
COMMIT;
