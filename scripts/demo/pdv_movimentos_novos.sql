-- Demo store, one PDV keeps working: the movement that is open is closed and a new one is
-- opened for the sales that follow (pdv_vendas.sql, then pdv_fechamento.sql, in the same
-- session).
--
-- psql variables: codcaixa (the register).
\set ON_ERROR_STOP on
SET client_min_messages = warning;

CREATE TEMP TABLE alvo (codmovimentoacumulado integer, codfuncionario integer, inicio timestamp,
                        fim timestamp, ordem integer);
CREATE TEMP TABLE fechar (codmovimentoacumulado integer, fim timestamp);

BEGIN;
INSERT INTO fechar
SELECT m.codmovimentoacumulado,
       GREATEST(date_trunc('minute', localtimestamp) - interval '20 minutes',
                m.datainicial + interval '1 minute',
                (SELECT max(v.dhemi) FROM venda v
                  WHERE v.codmovimentoacumulado = m.codmovimentoacumulado) + interval '1 minute')
FROM movimentoacumulado m
WHERE m.codcaixa = :codcaixa AND m.datafinal IS NULL;

WITH inicio AS (
         SELECT COALESCE(max(fim) + interval '1 minute',
                         date_trunc('minute', localtimestamp) - interval '20 minutes') AS t
         FROM fechar),
     novo AS (
         INSERT INTO movimentoacumulado (codcaixa, codfuncionario, datainicial, datafinal, saldofinal,
                                         supervisor, exportado, scanntech_enviado)
         SELECT :codcaixa, 2 + (:codcaixa + (SELECT count(*) FROM movimentoacumulado)::integer) % 4,
                t, NULL, 0, false, false, false
         FROM inicio
         RETURNING codmovimentoacumulado, codfuncionario, datainicial)
INSERT INTO alvo
SELECT codmovimentoacumulado, codfuncionario, datainicial,
       GREATEST(localtimestamp, datainicial + interval '5 minutes'), 0
FROM novo;

INSERT INTO operadordecaixa (codimpressorafiscais, codfuncionario, datahoraaberutra, datahorafechamento,
                             tipo, codformapagamento, motivo, valoroperacao, marcador, gerado,
                             verificado, codcaixa, codfuncionarioliberacao, codvenda, offline,
                             exportado, codmovimentoacumulado, fechamento)
SELECT NULL, a.codfuncionario, a.inicio, a.inicio + interval '1 minute', 'Suprimento', 1,
       'Troco inicial', 100, false, false, true, :codcaixa, 1, NULL, true, false,
       a.codmovimentoacumulado, false
FROM alvo a;
COMMIT;
