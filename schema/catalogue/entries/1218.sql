ALTER TABLE venda ADD codmovimentoacumulado integer;
