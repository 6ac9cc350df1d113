CREATE TABLE a (id INTEGER, k INTEGER, v INTEGER)
;
CREATE TABLE b (id INTEGER, k INTEGER, w INTEGER)
;
INSERT INTO a VALUES (1, 1, 50), (2, 2, 40), (3, 3, 30), (4, 4, 20), (5, 5, 10), (6, 6, 5)
;
INSERT INTO b VALUES (1, 1, 1), (2, 2, 2), (3, 3, 3), (4, 4, 4), (5, 5, 5), (6, 6, 6)
;
SELECT TOP 2 a.v, b.w FROM a JOIN b ON a.k = b.k ORDER BY a.v
;
SELECT TOP 2 a.v, b.w FROM a, b WHERE a.k = b.k ORDER BY b.w DESC
;
SELECT TOP 3 a.v, b.w FROM a LEFT JOIN b ON a.k = b.k ORDER BY a.v
;
SET $SQL$NO_HASH_JOIN = 1;
SELECT TOP 2 a.v, b.w FROM a JOIN b ON a.k = b.k ORDER BY a.v
;
SET $SQL$NO_HASH_JOIN = 1;
SET $SQL$NO_MERGE_JOIN = 1;
SELECT TOP 2 a.v, b.w FROM a JOIN b ON a.k = b.k ORDER BY a.v
;
SELECT TOP 2 a.v, b.w FROM a JOIN b ON a.k < b.k ORDER BY a.v, b.w
;
CREATE INDEX bk ON b (k)
;
SELECT TOP 2 a.v, b.w FROM a JOIN b ON a.k = b.k ORDER BY a.v DESC