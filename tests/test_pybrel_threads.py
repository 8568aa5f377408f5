"""The interpreter lock from native threads, exit under load, and the bridge's timed watchers on the
shared clock."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import PybrelTesting as bridge
import pybrel

KeyAnyValue = pybrel.types.ixdal.KeyAnyValue


def eventually(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


@pytest.fixture
def frozen():
    bridge.FreezeClock()
    bridge.CaptureLogs()
    yield
    bridge.ResumeClock()


def advance_when_waiting(seconds, until=None, over=0):
    """Advances the clock once a wait exists that ends within `until` (the step itself by default) and
    after `over`."""
    assert eventually(lambda: any(over < wait <= (until or seconds) for wait in bridge.PendingWaits()))
    bridge.AdvanceClock(seconds)


def test_native_threads_convert_while_python_threads_run():
    value = KeyAnyValue(key="disks", value=[KeyAnyValue(key=str(i), value=i) for i in range(20)])
    stop = threading.Event()
    spinner = threading.Thread(target=lambda: [bridge.RoundTrip(value) for _ in iter(stop.is_set, True)])
    spinner.start()
    try:
        assert bridge.ConvertOnThreads(value, 8, 50) == 400
    finally:
        stop.set()
        spinner.join()


def test_the_bridge_answers_ready_to_threads_that_do_not_hold_the_interpreter_lock():
    assert bridge.InitOnNativeThreads(4) == 4


def run_python(script):
    environment = dict(os.environ)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=environment,
                          capture_output=True, text=True, timeout=120)


def test_the_process_exits_cleanly_while_native_threads_use_python():
    script = """
        import PybrelTesting as bridge, pybrel
        value = pybrel.types.ixdal.KeyAnyValue(key="k", value=list(range(50)))
        bridge.StartBusyThreads(value, 6)
        for _ in range(200):
            bridge.RoundTrip(value)
    """
    for run in range(15):
        finished = run_python(script)
        assert finished.returncode == 0, f"run {run}: {finished.stderr}"


@pytest.mark.skipif(not bridge.CHECKS_LOCKS, reason="only debug builds check lock waits")
def test_waiting_for_a_ranked_lock_with_the_interpreter_lock_stops_the_process():
    finished = run_python("import PybrelTesting as bridge; bridge.WaitWithGil(); print('waited')")
    assert finished.returncode != 0 and "waited" not in finished.stdout
    assert "Testing.Ranked is awaited while the interpreter lock is held" in finished.stderr


def test_op_id_is_current_for_the_scope():
    assert bridge.WithOpId("", "req-7", bridge.GetOpId) == ("req-7", "req-7")
    inner, outer = bridge.WithOpId("refresh", "", lambda: bridge.WithOpId("", "nested", bridge.GetOpId))
    assert inner.startswith("refresh-") and outer == ("nested", "nested")
    assert bridge.GetOpId() == ""
    first, _ = bridge.WithOpId("refresh", "", lambda: None)
    assert first != inner


def test_op_tracer_reports_an_operation_open_past_its_time_out(frozen):
    quick = bridge.OpenTracer("XeraSystem.QueryHostStatus", 600, False, "quick")
    slow = bridge.OpenTracer("XeraSystem.AddDisks", 600, False, "slow")
    advance_when_waiting(300, until=600)
    bridge.CloseTracer(quick)
    advance_when_waiting(301)
    assert eventually(lambda: any("XeraSystem.AddDisks (opID=slow) is still running after 600 seconds" in line
                                  for line in bridge.LogLines()))
    bridge.CloseTracer(slow)
    lines = bridge.LogLines()
    assert not any("QueryHostStatus" in line for line in lines)
    assert any("XeraSystem.AddDisks (opID=slow) finished after 601 seconds" in line for line in lines)


def test_op_tracer_with_the_panic_flag_stops_the_process():
    finished = run_python("""
        import time, PybrelTesting as bridge
        bridge.FreezeClock()
        bridge.OpenTracer("XeraSystem.Update", 60, True, "stuck")
        while not bridge.PendingWaits():
            time.sleep(0.01)
        bridge.AdvanceClock(61)
        time.sleep(30)
    """)
    assert finished.returncode != 0
    assert "Operation XeraSystem.Update (opID=stuck) timed out after 60 seconds" in finished.stderr


def test_liveness_checker_probes_every_period_and_fails_a_hung_probe(frozen):
    answers = {"alive": True}
    hang = threading.Event()
    released = threading.Event()

    def probe():
        if hang.is_set():
            # A hung interpreter thread: wait without the lock of the probe's caller mattering.
            released.wait(30)
        return answers["alive"]

    # A probe is counted as it starts, so each step waits for the wait of the next period (longer than the
    # probe's time-out) before it advances: advancing during a probe would time it out on a busy machine.
    bridge.StartLiveness(120, 15, probe)
    try:
        for expected in (1, 2, 3):
            advance_when_waiting(120, over=15)
            assert eventually(lambda: bridge.LivenessCounts()[0] == expected)
        assert eventually(lambda: any(wait > 15 for wait in bridge.PendingWaits()))
        assert bridge.LivenessCounts() == (3, 0)

        answers["alive"] = False
        bridge.AdvanceClock(120)
        assert eventually(lambda: bridge.LivenessCounts() == (4, 1))

        answers["alive"] = True
        hang.set()
        advance_when_waiting(120, over=15)
        assert eventually(lambda: bridge.LivenessCounts()[0] == 5)
        advance_when_waiting(15)
        assert eventually(lambda: bridge.LivenessCounts()[1] == 2)
        assert any("Liveness check TestLiveness failed: the probe did not return in time" in line
                   for line in bridge.LogLines())
    finally:
        released.set()
        bridge.StopLiveness()
    calls = bridge.LivenessCounts()[0]
    bridge.AdvanceClock(1000)
    time.sleep(0.1)
    assert bridge.LivenessCounts()[0] == calls


def test_liveness_checker_refuses_a_period_or_time_out_below_a_second():
    for period, timed_out in ((0, 15), (120, 0)):
        with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="at least 1 s"):
            bridge.StartLiveness(period, timed_out, lambda: True)
