CREATE TABLE Gauche (k INTEGER, g VARCHAR(5))
;
CREATE TABLE Droite (k INTEGER, d VARCHAR(5))
;
INSERT INTO Gauche VALUES (1, 'a'), (2, 'b'), (3, 'c')
;
INSERT INTO Droite VALUES (2, 'x'), (3, 'y'), (3, 'z'), (4, 'w')
;
SELECT "$SQL$NO_HASH_JOIN", $SQL$NO_MERGE_JOIN FROM Gauche WHERE k = 1
;
SET $SQL$NO_HASH_JOIN = 1; SET "$SQL$NO_MERGE_JOIN" = 1; SELECT $SQL$NO_HASH_JOIN, $SQL$NO_MERGE_JOIN FROM Gauche WHERE k = 1
;
SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; SELECT g, d FROM Gauche JOIN Droite ON Gauche.k = Droite.k
;
SELECT g, d FROM Gauche JOIN Droite ON Gauche.k = Droite.k