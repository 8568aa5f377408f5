"""XeraPerfQuery against real databases, checked with Python's own sqlite3 module."""

import datetime
import os
import sqlite3
import stat
import subprocess
import sys
import textwrap
import threading
import time
import xml.etree.ElementTree as ElementTree

import pytest

import XeraPerfQuery as query

INTERVAL = 300


@pytest.fixture(autouse=True)
def uninitialised():
    query.Deinit()
    yield
    query.Deinit()


@pytest.fixture
def db(tmp_path):
    """A statistics table with texts that need escaping, a null and non-ASCII text."""
    path = str(tmp_path / "stats.db")
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE s(t INTEGER, nodeId TEXT, a, b)")
    rows = [(100 + i, f"N{i % 3}", i * 7, ["<x>", "a&b", "é€", None, ""][i % 5]) for i in range(12)]
    connection.executemany("INSERT INTO s VALUES(?, ?, ?, ?)", rows)
    connection.commit()
    connection.close()
    return path


def sqlite_texts(path, sql):
    """Each column's values as sqlite3_column_text gives them, a null as the empty text."""
    connection = sqlite3.connect(path)
    cursor = connection.execute(sql)
    names = tuple(column[0] for column in cursor.description)
    rows = [tuple("" if value is None else str(value) for value in row) for row in cursor]
    connection.close()
    return names, rows


def sample_time(number, interval=INTERVAL):
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=number * interval)
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def test_plain_queries_agree_with_sqlite3(db):
    for sql in ("SELECT t, nodeId, CAST(a AS TEXT), b FROM s ORDER BY t",
                "SELECT nodeId, count(*) AS n, sum(a) FROM s GROUP BY nodeId",
                "SELECT t FROM s WHERE t < 0"):
        names, rows = sqlite_texts(db, sql)
        expected = [names if rows else ()] + [tuple(column) for column in zip(*rows)]
        assert query.ExecNormalQuery(db, sql) == expected, sql


@pytest.mark.parametrize("values,expected", [
    (["", "5"], ("", "5")),
    ([None, None, "7"], ("", "", "7")),
    (["1,2", "3"], ("1", "2", "3")),  # values split at commas
])
def test_every_row_keeps_its_place_in_a_column(tmp_path, values, expected):
    path = str(tmp_path / "c.db")
    statements = ["CREATE TABLE c(v)"] + [f"INSERT INTO c VALUES({'NULL' if v is None else repr(v)})" for v in values]
    assert query.ExecStatement(path, statements, 1) == 0
    assert query.ExecNormalQuery(path, "SELECT v FROM c ORDER BY rowid") == [("v",), expected]


def entity_spec(db, entity="host-1", sql="SELECT t, a, b FROM s ORDER BY t", **extra):
    return {entity: dict({"sqlList": [(db, sql)], "interval": str(INTERVAL)}, **extra)}


def records_of(text):
    """Type 2 text as (entityRefId, sampleInfo, [(label, group, interval, values)]) records."""
    root = ElementTree.fromstring(f"<r>{text}</r>")
    records = []
    for record in root:
        series = [(value.findtext("metricId/label"), value.findtext("metricId/group"),
                   int(value.findtext("metricId/metricsCollectInterval")), value.findtext("values") or "")
                  for value in record.findall("value")]
        records.append((record.findtext("entityRefId"), record.findtext("sampleInfo"), series))
    return records


def records_of_objects(objects):
    return [(record.entityRefId, record.sampleInfo,
             [(series.metricId.label, series.metricId.group, series.metricId.metricsCollectInterval,
               series.values) for series in record.value or []]) for record in objects]


def test_entity_records_agree_with_sqlite3(db):
    names, rows = sqlite_texts(db, "SELECT t, a, b FROM s ORDER BY t")
    expected = [("host-1", ",".join(sample_time(int(row[0])) for row in rows),
                 [(name, "disk", INTERVAL, ",".join(row[i] for row in rows)) for i, name in enumerate(names) if i])]
    assert records_of_objects(query.ExecEntityQuery(entity_spec(db, group="disk"), 1)) == expected


def test_wildcard_records_follow_the_nodes_as_they_first_came(db):
    _, rows = sqlite_texts(db, "SELECT t, nodeId, a FROM s ORDER BY t DESC")
    nodes = list(dict.fromkeys(row[1] for row in rows))
    spec = entity_spec(db, "node:*", "SELECT t, nodeId, a FROM s ORDER BY t DESC", group="None")
    records = records_of_objects(query.ExecEntityQuery(spec, 1))
    assert [record[0] for record in records] == [f"node:{node}" for node in nodes]
    for node, record in zip(nodes, records):
        mine = [row for row in rows if row[1] == node]
        assert record[1] == ",".join(sample_time(int(row[0])) for row in mine)
        assert record[2] == [("a", None, INTERVAL, ",".join(row[2] for row in mine))]


def test_return_types_carry_the_same_records(db, tmp_path):
    spec = dict(entity_spec(db, group="d<&>é"), **entity_spec(db, "node:*", "SELECT t, a, b, nodeId FROM s"))
    objects = records_of_objects(query.ExecEntityQuery(spec, 1))
    text = query.ExecEntityQuery(spec, 2)
    assert "&lt;x&gt;" in text and "a&amp;b" in text and "é€" in text
    assert records_of(text) == objects
    path = query.ExecEntityQuery(spec, 3, str(tmp_path))
    with open(path, encoding="utf-8") as file:
        assert file.read() == text
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert len(objects) == 4


def test_calls_without_init_in_one_second_never_share_a_result_file(db, tmp_path):
    text = query.ExecEntityQuery(entity_spec(db), 2)
    paths = [query.ExecEntityQuery(entity_spec(db), 3, str(tmp_path)) for _ in range(20)]
    assert len(set(paths)) == len(paths)
    for path in paths:
        assert os.path.basename(path).startswith("xeraperfquery-")
        with open(path, encoding="utf-8") as file:
            assert file.read() == text


def test_the_default_folder_is_the_hosts_scratch_log(db, tmp_path):
    script = f"""
        import os, XeraPerfQuery as query
        path = query.ExecEntityQuery({entity_spec(db)!r}, 3)
        assert path.startswith("/scratch/log/xeraperfquery-"), path
        print(open(os.environ["XERA_ROOT"] + path).read()[:25])
    """
    (tmp_path / "scratch/log").mkdir(parents=True)
    ran = run_python(script, XERA_ROOT=str(tmp_path))
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "<XeraPerfEntityMetricCSV>"


def test_a_result_file_whose_writing_fails_is_removed(db, tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) SELECT i, i FROM n"
    script = f"""
        import resource, signal, XeraPerfQuery as query
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))
        try:
            query.ExecEntityQuery({entity_spec(db, sql=sql)!r}, 3, {str(folder)!r})
        except Exception as error:
            print(type(error).__name__, error)
    """
    ran = run_python(script)
    assert ran.returncode == 0, ran.stderr
    assert "File too large" in ran.stdout
    assert os.listdir(folder) == []


def test_statement_failures_are_reported_and_roll_an_isolated_batch_back(tmp_path):
    path = str(tmp_path / "w.db")
    assert query.ExecStatement(path, ["CREATE TABLE w(k PRIMARY KEY)", "INSERT INTO w VALUES(1)"], 0) == 0
    with pytest.raises(RuntimeError) as raised:
        query.ExecStatement(path, ["INSERT INTO w VALUES(2)", "INSERT INTO w VALUES(1)"], 1)
    # The longest text is cut at 79 characters.
    message = "Failed to execute statements. DB error code: 19, please check log file for details"
    assert str(raised.value) == message[:79]
    assert query.ExecNormalQuery(path, "SELECT k FROM w ORDER BY k") == [("k",), ("1",)]


def test_a_statement_list_with_an_item_that_is_no_text_runs_nothing(tmp_path):
    import PybrelTesting as bridge
    bridge.CaptureLogs()
    path = str(tmp_path / "w.db")
    query.ExecStatement(path, ["CREATE TABLE w(k)"], 0)
    with pytest.raises(RuntimeError, match="^Invalid parameters Please check log file for details$"):
        query.ExecStatement(path, ["INSERT INTO w VALUES(1)", 2, "INSERT INTO w VALUES(3)"], 0)
    assert any("Invalid string at 1" in line for line in bridge.LogLines())
    assert query.ExecNormalQuery(path, "SELECT count(*) FROM w") == [("count(*)",), ("0",)]


@pytest.mark.parametrize("arguments", [
    ({"e": {"sqlList": [("stats.db", 5)]}}, 2),
    ({"e": {"sqlList": [(None, "SELECT 1")]}}, 2),
    ({"e": {"sqlList": [("a", "b", "c")]}}, 2),
    ({"e": {"interval": 5}}, 2),
    ({"e": []}, 2),
    ({1: {}}, 2),
    ([], 2),
    ({}, 4),
])
def test_malformed_entity_queries_are_invalid_parameters(arguments):
    with pytest.raises(RuntimeError, match="^Invalid parameters "):
        query.ExecEntityQuery(*arguments)


def test_query_failures_carry_their_codes(db):
    cases = [
        ({"node:*": {"sqlList": [(db, "SELECT t, a FROM s")]}}, 4),           # no nodeId column
        ({"node:*": {"sqlList": [(db, "SELECT t, NULL AS nodeId FROM s")]}}, 4),  # a null node
        ({"node*": {"sqlList": [(db, "SELECT t, nodeId FROM s")]}}, -1),
        ({"host": {"sqlList": [(db, "SELECT nothing FROM s")]}}, 1),
    ]
    for spec, code in cases:
        with pytest.raises(RuntimeError, match=f"^Unable to execute query. DB error code: {code},"):
            query.ExecEntityQuery(spec, 1)


def test_sample_times_do_not_wrap_in_2038(db):
    spec = entity_spec(db, sql="SELECT 7158279, 1")
    assert query.ExecEntityQuery(spec, 1)[0].sampleInfo == "2038-01-19 03:15:00"


def test_init_keeps_the_map_and_its_failed_opens_until_deinit(db, tmp_path):
    later = str(tmp_path / "later.db")
    query.Init()
    query.Init(collectInterval=60)  # ignored: already initialised
    assert query.Init("often") is None
    spec = {"host": {"sqlList": [(db, "SELECT t, a FROM s LIMIT 1")]}}
    assert query.ExecEntityQuery(spec, 1)[0].value[0].metricId.metricsCollectInterval == 300
    for call in (lambda: query.ExecNormalQuery(later, "SELECT 1 AS one"),
                 lambda: query.ExecStatement(later, ["CREATE TABLE x(y)"], 0)):
        with pytest.raises(RuntimeError, match="DB error code: 14,"):
            call()
    sqlite3.connect(later).execute("CREATE TABLE x(y)")
    with pytest.raises(RuntimeError, match="DB error code: 14,"):
        query.ExecNormalQuery(later, "SELECT 1 AS one")
    query.Deinit()
    assert query.ExecNormalQuery(later, "SELECT 1 AS one") == [("one",), ("1",)]
    query.Init(60)
    assert query.ExecEntityQuery(spec, 1)[0].value[0].metricId.metricsCollectInterval == 60


def test_short_arguments_are_refused_before_any_query(db):
    for arguments in ((db, "SELECT 1"), ("a.db", "SELECT 1 AS one"), (db, None)):
        with pytest.raises(RuntimeError, match="^Invalid parameters "):
            query.ExecNormalQuery(*arguments)
    with pytest.raises(RuntimeError, match="^Invalid parameters "):
        query.Init("often")


def test_calls_from_eight_threads(db, tmp_path):
    path = str(tmp_path / "threads.db")
    query.ExecStatement(path, ["CREATE TABLE c(k)"], 0)
    errors = []
    inserted = []

    def work(index):
        try:
            for round in range(40):
                step = (index + round) % 5
                if step == 0:
                    query.Init(60)
                elif step == 1:
                    query.Deinit()
                elif step == 2:
                    inserted.append(query.ExecStatement(path, ["INSERT INTO c VALUES(1)"], 1))
                elif step == 3:
                    query.ExecNormalQuery(path, "SELECT count(*) FROM c")
                else:
                    assert len(query.ExecEntityQuery(entity_spec(db, "node:*", "SELECT t, nodeId, a FROM s"), 1)) == 3
        except Exception as error:  # reported below, with the thread's index
            errors.append((index, error))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert query.ExecNormalQuery(path, "SELECT count(*) FROM c") == [("count(*)",), (str(len(inserted)),)]


# Long enough that another thread gets to run while it does; on a busy machine an attempt may be missed,
# so attempts repeat.
LONG_SQL = ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
            "SELECT sum(i) AS s FROM n")
LONG_RESULT = [("s",), (str(1000000 * 1000001 // 2),)]
ATTEMPTS = 20


class Witness(threading.Thread):
    """A Python thread that counts the times it finds `seen()` true, a millisecond apart, until it is
    stopped. It needs the interpreter lock to look, so what it sees happened while the lock was free."""

    def __init__(self, seen):
        super().__init__()
        self.seen = seen
        self.count = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.001):
            if self.seen():
                self.count += 1

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *failure):
        self.stopping.set()
        self.join()


def query_running(bridge, path):
    """Whether the module's log shows the latest query of `path` begun and not yet done. Both lines are
    written inside the module's critical section."""
    lines = bridge.LogLines()
    opened = [index for index, line in enumerate(lines) if f"Open sqlite DB: {path} successfully" in line]
    return bool(opened) and not any("Processed query: " in line for line in lines[opened[-1]:])


def test_a_long_query_gives_the_interpreter_lock_up(tmp_path):
    import PybrelTesting as bridge
    bridge.CaptureLogs()
    for attempt in range(ATTEMPTS):
        path = str(tmp_path / f"long{attempt}.db")
        sqlite3.connect(path).close()
        with Witness(lambda: query_running(bridge, path)) as witness:
            assert query.ExecNormalQuery(path, LONG_SQL) == LONG_RESULT
        if witness.count:
            return
    pytest.fail("no other thread ran while a query did")


def test_init_waits_for_a_running_query_without_the_interpreter_lock(tmp_path):
    import PybrelTesting as bridge
    bridge.CaptureLogs()
    for attempt in range(ATTEMPTS):
        query.Deinit()
        path = str(tmp_path / f"long{attempt}.db")
        sqlite3.connect(path).close()
        query_thread = threading.Thread(target=lambda: query.ExecNormalQuery(path, LONG_SQL))
        calling = []
        # Looks from just before Init is called until the query ends. Were the lock held in Init, the
        # witness could look at most once, between the flag and the call.
        with Witness(lambda: calling and query_running(bridge, path)) as witness:
            query_thread.start()
            while query_thread.is_alive() and not query_running(bridge, path):
                time.sleep(0.001)
            calling.append(True)
            query.Init()
        query_thread.join()
        lines = bridge.LogLines()
        done = max(index for index, line in enumerate(lines) if "Processed query: " in line)
        initialised = max(index for index, line in enumerate(lines) if "Initialized xERA perf query" in line)
        assert done < initialised  # Init waited for the query's section to end
        if witness.count >= 2:
            return
    pytest.fail("no other thread ran while Init waited for a query")


def run_python(script, **environment):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=dict(os.environ, **environment),
                          capture_output=True, text=True, timeout=120)


def test_the_module_imports_and_works_alone(db):
    ran = run_python(f"""
        import XeraPerfQuery as query
        print(query.ExecNormalQuery({db!r}, "SELECT count(*) AS n FROM s"))
        print(query.ExecEntityQuery({entity_spec(db)!r}, 1)[0].entityRefId)
        print(query.Init.__doc__)
    """)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.split("\n")[:3] == ["[('n',), ('12',)]", "host-1", "Initialize perfsvc query module"]
