"""pyXeraHealth.RotkToXeraExpressionString against conversion libraries installed under a root of the test's own.

The module keeps the library it loaded for the life of the process, so each scenario runs in an interpreter of
its own, which installs the libraries between its calls as the scenario says.
"""

import json
import os
import subprocess
import sys

import pytest

import pyXeraHealth as health

PROFILE = '<storageProfile name="Gold \u00e9"><rule capability="stripeWidth"><u32>2</u32></rule></storageProfile>'
EXPRESSION = '[["rotkProfileName", "Gold \\xc3\\xa9"], ["stripeWidth", 2]]'
FILTER = '"stripeWidth" == 2'

SCENARIO = r"""
import ast, json, os, shutil, sys
import pyXeraHealth

built = os.path.join(os.environ["XERA_BUILD"], "lib")
target = os.path.join(os.environ["XERA_ROOT"], "lib64", "libxerarotk.so")
results = []
for step in json.loads(sys.argv[1]):
    if step[0] == "install":
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.exists(target):
            os.remove(target)  # A fresh file, never a rewrite of one that is mapped.
        shutil.copyfile(os.path.join(built, step[1]), target)
        continue
    try:
        results.append(["text", pyXeraHealth.RotkToXeraExpressionString(*ast.literal_eval(step[1]))])
    except Exception as error:
        results.append([type(error).__name__, str(error)])
print(json.dumps(results))
"""


def install(library):
    return ["install", library]


def call(*args):
    return ["call", repr(args)]


@pytest.fixture
def scenario(tmp_path):
    """Runs the steps in a fresh interpreter and gives the outcome of each call: its text or its error."""
    def run(*steps):
        environment = dict(os.environ, XERA_ROOT=str(tmp_path))
        done = subprocess.run([sys.executable, "-c", SCENARIO, json.dumps(steps)], env=environment,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return [tuple(result) for result in json.loads(done.stdout)]
    return run


def text(value):
    return ("text", value)


def test_only_false_asks_for_expression_text(scenario):
    outcomes = scenario(install("libxerarotk.so"), call(PROFILE), call(PROFILE, False), call(PROFILE, True),
                        call(PROFILE, None), call(PROFILE, 0), call(PROFILE, ""), call(PROFILE, []))
    assert outcomes == [text(EXPRESSION)] * 2 + [text(FILTER)] * 5


def test_without_the_library_every_call_fails_until_it_is_installed(scenario):
    outcomes = scenario(call(PROFILE), call(PROFILE, True), install("libxerarotk.so"), call(PROFILE))
    assert [kind for kind, _ in outcomes[:2]] == ["RuntimeError"] * 2
    assert "libxerarotk.so" in outcomes[0][1]
    assert outcomes[2] == text(EXPRESSION)


def test_a_missing_entry_point_lets_the_library_go(scenario):
    outcomes = scenario(install("libxerarotk_filter_only.so"), call("<ok>filter"), call("<ok>filter", True),
                        call("<ok>text"), install("libxerarotk.so"), call(PROFILE))
    assert outcomes[0][0] == "RuntimeError" and "XERA_ROTKToXeraExpressionString" in outcomes[0][1]
    assert outcomes[1] == text("filter")
    assert outcomes[2][0] == "RuntimeError"
    # Loaded anew from its path, the library now there has the entry point.
    assert outcomes[3] == text(EXPRESSION)


def test_a_conversion_without_success_and_text_raises(scenario):
    outcomes = scenario(install("libxerarotk_quirks.so"), call("<ok>[]"), call("<none/>"), call("<none/>", True),
                        call("<failed>[]"), call("<refused/>", True))
    assert outcomes[0] == text("[]")
    assert outcomes[1:] == [("RuntimeError", "Policy conversion failed: no text came back")] * 2 + [
        ("RuntimeError", "Policy conversion failed: Failure"), ("RuntimeError", "Policy conversion failed: Bad parameter")]


def test_a_text_that_is_not_utf8_raises(scenario):
    # A byte that never begins a character, a truncated sequence, a stray continuation byte, an overlong form,
    # a surrogate, and beyond U+10FFFF.
    invalid = ["ff", "41c3", "80", "c0af", "eda080", "f4908080"]
    calls = [call("<hex>" + digits, selector) for digits in invalid for selector in (False, True)]
    outcomes = scenario(install("libxerarotk_quirks.so"), call("<hex>41c3a9"), *calls)
    assert outcomes[0] == text("A\u00e9")
    assert [kind for kind, _ in outcomes[1:]] == ["RuntimeError"] * 2 * len(invalid)
    assert all(message.startswith("Policy conversion failed: ") for _, message in outcomes[1:])


def test_a_malformed_profile_raises(scenario):
    outcomes = scenario(install("libxerarotk.so"), call("<storageProfile>"), call("<storageProfile>", True),
                        call("[]"), call(PROFILE))
    assert [kind for kind, _ in outcomes[:3]] == ["RuntimeError"] * 3
    assert outcomes[3] == text(EXPRESSION)


@pytest.mark.parametrize("args, error", [((), TypeError), ((5,), TypeError), ((PROFILE, False, 1), TypeError),
                                         (("a\0b",), ValueError)])
def test_arguments_are_checked_before_the_library_is_touched(args, error):
    with pytest.raises(error):
        health.RotkToXeraExpressionString(*args)
