ALTER TABLE cliente ADD limitecalculado double precision DEFAULT 0;
