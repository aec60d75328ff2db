ALTER TABLE loteprodutovendanf ADD cancelado boolean DEFAULT false;
ALTER TABLE loteprodutovendanf ADD voltouestoque boolean DEFAULT false;
