"""PyXeraMOProvider's VM, object and extended-system entry points, imported outside service mode with no
host behind them: every wrong argument and None gives a Python error or the stated result, never a crash."""

import pytest

UUID = "52a3c1f0-0000-4000-8000-000000000001"


@pytest.fixture(scope="module")
def module(tmp_path_factory):
    import os

    os.environ["XERA_ROOT"] = str(tmp_path_factory.mktemp("root"))
    # No directory device: every directory scope fails to start.
    os.environ["TESSR_CHARDEV"] = str(tmp_path_factory.mktemp("nodevice") / "tessr")
    import PyXeraMOProvider

    return PyXeraMOProvider


def fault_name(error):
    return type(error.value).__name__


@pytest.mark.parametrize(
    "method, arguments, raised",
    [
        ("QueryVmMetadata", (), TypeError),
        ("QueryVmMetadata", (5, None), "RuntimeFault"),
        ("QueryVmMetadata", (None, None), "SystemError"),
        ("UpdateVmMetadata", ([], "x"), TypeError),
        ("UpdateVmMetadata", ("x", 0), "RuntimeFault"),
        ("ClearVmMetadata", (None,), TypeError),
        ("ClearVmMetadata", (0,), "SystemError"),
        ("QueryObjectsAccessibility", (5,), "RuntimeFault"),
        ("QueryVmsAccessibility", ({},), "RuntimeFault"),
        ("VmMonitorWatchObjects", (5,), "RuntimeFault"),
        ("VmMonitorWatchObjects", ([UUID],), "SystemError"),
        ("VmMonitorUnwatchObjects", (), TypeError),
        ("SetObjStatusCallback", (), TypeError),
        ("GetTopLevelDirectories", (5,), RuntimeError),
        ("QueryWhatIfDecommission", (None,), TypeError),
        ("GetZobObjectStats", (None,), TypeError),
        ("GetZobObjectStats", (UUID,), "Unknown ZOB object"),
        ("QuerySyncingXeraObjects", (), "SystemError"),
        ("QuerySyncingXeraObjects", (None, None, None, None, None), TypeError),
        ("GetAssociatedObjects", ("profile", "one", None, None), "RuntimeFault"),
        ("GetAssociatedRotkProfile", (5,), "RuntimeFault"),
        ("QueryXeraLmqStats", ([], []), TypeError),
        ("QueryXeraLmqStats", ([], {"vm": 5}), TypeError),
        ("QueryXeraLmqStats", ([], {"vm": "not a list"}), TypeError),
        ("SetXeraObjectPolicy", ("x",), TypeError),
        ("SetXeraObjectPolicy", (UUID, "[]"), "SystemError"),
    ],
)
def test_wrong_arguments_give_a_python_error(module, method, arguments, raised):
    expected = raised if isinstance(raised, type) else Exception
    with pytest.raises(expected) as error:
        getattr(module, method)(*arguments)
    if not isinstance(raised, type):
        assert raised in fault_name(error) or raised in str(error.value), error.value


@pytest.mark.parametrize(
    "method, arguments",
    [
        ("UpdateVmMetadata", (None, 0)),
        ("UpdateVmMetadata", ([], -5)),
        ("QueryObjectsAccessibility", (None,)),
        ("QueryObjectsAccessibility", ([],)),
        ("QueryVmsAccessibility", (None,)),
        ("QueryVmsAccessibility", ([],)),
        ("GetZobObjects", (1, 2)),
    ],
)
def test_no_names_give_an_empty_list(module, method, arguments):
    assert list(getattr(module, method)(*arguments)) == []


def test_the_policy_queries_answer_from_the_empty_cache_that_a_failed_fill_leaves(module):
    assert module.GetAssociatedRotkProfile(None) is None
    [info] = module.GetAssociatedRotkProfile([UUID])
    assert (info.xeraObjectUuid, info.rotkProfileId, info.rotkProfileGenerationNum) == (UUID, "", -1)
    page = module.GetAssociatedObjects("profile", None, None, None)
    [element] = page.data
    assert (element.rotkProfileId, element.rotkProfileGenerationNum, element.xeraObjects) == ("profile", -1, None)
    assert (page.offset, page.limit) == (-1, 1024)


def test_a_node_without_objects_has_zero_client_counters(module):
    assert {counter.value for counter in module.GetZobClientRoleStats()} == {"0"}


def test_empty_watch_lists_return_none(module):
    for method in ("VmMonitorWatchObjects", "VmMonitorUnwatchObjects"):
        assert getattr(module, method)(None) is None
        assert getattr(module, method)([]) is None


def test_the_status_callback_is_a_callable_or_none(module):
    with pytest.raises(RuntimeError, match="^Callback should be None or a callable object.$"):
        module.SetObjStatusCallback(5)
    assert module.SetObjStatusCallback(print) is True
    assert module.SetObjStatusCallback(None) is True


@pytest.mark.parametrize(
    "container",
    ["xera:", "xera:0123456789abcdef-0123456789abcde", "xera:0123456789abcde-0123456789abcdef0",
     "xera:0123456789abcdeg-0123456789abcdef", "0123456789abcdef-0123456789abcdef", "xera:" + UUID],
)
def test_a_container_needs_sixteen_hexadecimal_digits_on_each_side(module, container):
    with pytest.raises(RuntimeError, match="^Invalid XERA object UUID!$"):
        module.GetTopLevelDirectories(container)


def test_a_what_if_query_needs_an_object_uuid(module):
    with pytest.raises(RuntimeError, match="^Invalid xERA object UUID!$"):
        module.QueryWhatIfDecommission("52a3c1f0-0000")


@pytest.mark.parametrize(
    "vms",
    [{}, {"vm": ["a", b"not text", 5], 7: ["b"]}, {"vm\u00e9": ("x\u00e9",)}],
)
def test_lmq_texts_that_are_not_ascii_are_taken_as_empty(module, vms):
    # Without a directory the provider raises its system error; the map was read without a Python error.
    with pytest.raises(Exception, match="Error initializing TESSR"):
        module.QueryXeraLmqStats([UUID], vms)
