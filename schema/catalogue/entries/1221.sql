ALTER TABLE caixa ADD datahoraexportacao timestamp;
ALTER TABLE caixa ADD datahoraimportacao timestamp;

ALTER TABLE configuracao2 ADD temposincronismopdv integer DEFAULT 60000;
