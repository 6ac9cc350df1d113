CREATE TABLE t (a INTEGER, s VARCHAR(20), w NVARCHAR(20), c CHAR(4))
;
INSERT INTO t VALUES (1, '日本語 Ωmega', NULL, NULL)
;
INSERT INTO t VALUES (1, NULL, NULL, 'Ω')
;
INSERT INTO t VALUES (2, 'déjà vu œuvre', '日本語 Ωmega', 'ça')
;
UPDATE t SET s = w
;
INSERT INTO t (a, s) SELECT 3, w FROM t
;
SELECT a, s, w, c FROM t
;
INSERT INTO t VALUES (4, 'abcdefghijklmnopqrstuvwxyz', NULL, NULL)