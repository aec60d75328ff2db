ALTER TABLE configuracao ADD versaobanco varchar(20);
