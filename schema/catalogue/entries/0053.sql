ALTER TABLE producao ADD codproducaomaquina integer;

ALTER TABLE producaoproduto ADD pesoporunidade double precision;
ALTER TABLE producaoproduto ADD porcentagemcomposicao double precision;
ALTER TABLE producaoproduto ADD codprodutoproducaomaquina integer;
ALTER TABLE producaoproduto ADD codperdaprodutoproducaomaquina integer;
