CREATE TABLE Projet (Id INTEGER PRIMARY KEY, Nom VARCHAR(40) NOT NULL, Taux INTEGER)
;
INSERT INTO Projet VALUES (1, 'Cuisine', 10), (2, 'Jardin', NULL), (3, 'Atelier', 30), (4, 'Garage', 10)
;
SELECT Id, Nom FROM Projet WHERE Taux = 10
;
SELECT Id FROM Projet WHERE Taux IS NULL
;
SELECT Id * 10 + 1, Nom FROM Projet WHERE Id BETWEEN 2 AND 3
;
SELECT DISTINCT Taux FROM Projet WHERE Taux IS NOT NULL
;
SELECT TOP 2 Id FROM Projet
;
CREATE TABLE Detail (Id INTEGER PRIMARY KEY, Projet INTEGER, Note INTEGER)
;
INSERT INTO Detail VALUES (1, 1, 5), (2, 1, 7), (3, 3, 9)
;
SELECT p.Nom, d.Note FROM Projet p, Detail d WHERE d.Projet = p.Id
;
INSERT INTO Detail SELECT Id + 10, Projet, Note + 1 FROM Detail
;
SELECT Note FROM Detail WHERE Id > 10