ALTER TABLE caixa ADD diaaberto boolean DEFAULT false;
ALTER TABLE caixa ADD datadiaaberto date;
ALTER TABLE caixa ADD operadoraberto boolean DEFAULT false;
ALTER TABLE caixa ADD codfuncionarioaberturadia integer;
ALTER TABLE caixa ADD emcontigencia boolean DEFAULT false;
ALTER TABLE caixa ADD datahoraentradacontigencia timestamp;
ALTER TABLE caixa ADD qtdemcontigencia integer DEFAULT 0;
ALTER TABLE caixa ADD atualizarcontigencia boolean DEFAULT false;
