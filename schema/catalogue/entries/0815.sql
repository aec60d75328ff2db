ALTER TABLE produto ADD venderestoquesecundario boolean DEFAULT false;
