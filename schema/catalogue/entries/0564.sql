ALTER TABLE producao ADD codpedidovenda integer;
ALTER TABLE producao ADD codvenda integer;
