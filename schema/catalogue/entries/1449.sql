ALTER TABLE configuracao2 ADD pdvconfirmaimpressaotef boolean DEFAULT false;
