ALTER TABLE produto ADD quantidadeestoquesecundario double precision DEFAULT 0;
