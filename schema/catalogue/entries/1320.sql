ALTER TABLE producaoproduto ADD estoquesecundario boolean DEFAULT false;
ALTER TABLE produtovenda ADD estoquesecundario boolean DEFAULT false;
