ALTER TABLE cliente ADD controle integer DEFAULT 0;
