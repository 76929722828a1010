/* The sales and inventory application's database as it is before version 4.0, for the demo:
   its domains, the estimate tables, and a few rows whose state flags are not yet "N".
   Run by scripts/demo.sh with isql-fb on a freshly created database. */
SET BAIL ON;
SET AUTODDL ON;

CREATE DOMAIN dom_int AS INTEGER;
CREATE DOMAIN dom_date AS DATE;
CREATE DOMAIN dom_name AS VARCHAR(40);
CREATE DOMAIN dom_tel AS VARCHAR(20);
CREATE DOMAIN dom_doupre AS DOUBLE PRECISION;
CREATE DOMAIN dom_code AS VARCHAR(20);
CREATE DOMAIN dom_char_1 AS CHAR(1);

CREATE TABLE estimate (
    es_no     dom_int NOT NULL,
    es_date   dom_date,
    es_name   dom_name,
    es_gum    dom_doupre,
    es_state  dom_char_1,
    CONSTRAINT pk_estimate PRIMARY KEY (es_no)
);

CREATE TABLE es_detail (
    ed_no        dom_int NOT NULL,
    ed_es_no     dom_int,
    ed_pummyung  VARCHAR(40),
    ed_su        dom_doupre,
    ed_state     dom_char_1,
    CONSTRAINT pk_es_detail PRIMARY KEY (ed_no)
);

INSERT INTO estimate VALUES (1, '2024-03-04', '사무용품 견적', 125000, 'Y');
INSERT INTO estimate VALUES (2, '2024-03-11', '복사용지 견적', 48000, NULL);
INSERT INTO estimate VALUES (3, '2024-04-01', '프린터 토너 견적', 310500, ' ');
INSERT INTO estimate VALUES (4, '2024-04-15', '모니터 견적', 892000, 'X');

INSERT INTO es_detail VALUES (1, 1, '볼펜 (12자루)', 10, 'Y');
INSERT INTO es_detail VALUES (2, 1, '스테이플러', 5, 'Y');
INSERT INTO es_detail VALUES (3, 2, 'A4 복사용지 2500매', 4, NULL);
INSERT INTO es_detail VALUES (4, 3, '토너 카트리지', 3, ' ');
INSERT INTO es_detail VALUES (5, 4, '27인치 모니터', 2, 'X');
INSERT INTO es_detail VALUES (6, 4, '모니터 받침대', 2, 'X');
COMMIT;
