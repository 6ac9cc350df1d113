CREATE TABLE Tache (Id INTEGER PRIMARY KEY, Nom VARCHAR(20), Heures INTEGER DEFAULT 8, Reste INTEGER)
;
INSERT INTO Tache VALUES (1, 'Peinture', 3, 10), (2, 'Carrelage', 5, 20), (3, 'Plomberie', NULL, 30), (4, 'Toiture', 7, NULL)
;
UPDATE Tache SET Heures = Heures + 1 WHERE Id >= 2 AND Heures IS NOT NULL
;
SELECT Id, Heures FROM Tache ORDER BY Id
;
UPDATE Tache SET Heures = Reste, Reste = Heures WHERE Id IN (1, 2)
;
SELECT Id, Heures, Reste FROM Tache WHERE Id <= 2 ORDER BY Id
;
UPDATE Tache SET Heures = DEFAULT, Reste = NULL WHERE Id = 1
;
SELECT Heures, Reste FROM Tache WHERE Id = 1
;
UPDATE Tache AS t SET Nom = 'Couverture' WHERE t.Id = 4
;
SELECT Nom FROM Tache WHERE Id = 4
;
UPDATE Tache SET Reste = Reste + 1 WHERE Reste IN (SELECT Reste FROM Tache)
;
SELECT Id, Reste FROM Tache ORDER BY Id
;
UPDATE Tache SET Heures = 0 WHERE Id = 99
;
UPDATE Tache SET Id = 9 WHERE Id > 1
;
SELECT Id FROM Tache ORDER BY Id
;
UPDATE Tache SET Heures = 'x'
;
UPDATE Tache SET Duree = 1
;
UPDATE Tache SET Autre.Nom = 'x'
;
UPDATE Nulle SET a = 1
;
UPDATE Tache SET Heures = 1 WHERE Inconnu = 2
;
START TRANSACTION; UPDATE Tache SET Nom = 'Perdu'; ROLLBACK
;
SELECT Nom FROM Tache WHERE Id = 1
;
CREATE TABLE Poste (Id INTEGER PRIMARY KEY, Zone INTEGER, Code INTEGER, Vu INTEGER)
;
INSERT INTO Poste VALUES (1, 1, 10, 0), (2, 1, 20, 0), (3, 2, 10, 0), (4, 2, NULL, 0), (5, 3, 30, 0)
;
CREATE TABLE RefPoste (Zone INTEGER, Code INTEGER)
;
INSERT INTO RefPoste VALUES (1, 10), (1, 10), (2, NULL), (2, 20), (3, 30)
;
UPDATE Poste SET Vu = 1 WHERE Code IN (SELECT Code FROM RefPoste WHERE RefPoste.Zone = Poste.Zone)
;
UPDATE Poste SET Vu = Vu + 2 WHERE Code IN (SELECT MIN(Code) + 10 FROM RefPoste WHERE RefPoste.Zone = Poste.Zone)
;
SELECT Id, Vu FROM Poste ORDER BY Id