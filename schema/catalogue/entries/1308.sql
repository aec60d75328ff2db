ALTER TABLE caixa ADD largura_item integer DEFAULT 10;
ALTER TABLE caixa ADD largura_codigo integer DEFAULT 14;
ALTER TABLE caixa ADD largura_descricao integer DEFAULT 50;
ALTER TABLE caixa ADD largura_quantidade integer DEFAULT 10;
ALTER TABLE caixa ADD largura_un integer DEFAULT 5;
ALTER TABLE caixa ADD largura_unitario integer DEFAULT 10;
ALTER TABLE caixa ADD largura_total integer DEFAULT 10;
