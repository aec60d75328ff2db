ALTER TABLE produtovenda ADD baixouestoque boolean DEFAULT false;
ALTER TABLE venda ADD obscomandos varchar(200);
