-- Demo store, back office between two cycles: a price adjustment of 5% on a handful of
-- products (among them some the registers sell) and a raised credit limit, so that the next
-- export has changes to send.
\set ON_ERROR_STOP on
SET client_min_messages = warning;

BEGIN;
UPDATE produto
   SET preco = (round((preco * 1.05)::numeric, 1) - 0.01)::double precision,
       precorevenda = round((preco * 1.05 * 0.95)::numeric, 2)::double precision
 WHERE tipo = 'Normal' AND (codproduto <= 5 OR codproduto % 97 = 0);
UPDATE cliente SET limite = limite + 500 WHERE codcliente = 1;
COMMIT;
