-- The open day carries its time of opening.
ALTER TABLE caixa ALTER COLUMN datadiaaberto TYPE timestamp;
