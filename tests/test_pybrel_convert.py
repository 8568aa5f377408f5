"""API values and their Python forms, both ways, through the bridge as the modules use it."""

import datetime

import pytest

import PybrelTesting as bridge
import pybrel

kiv = pybrel.types.kiv
ScsiLun = kiv.host.ScsiLun
ScsiDisk = kiv.host.ScsiDisk
Lba = kiv.host.DiskDimensions.Lba
DurableName = ScsiLun.DurableName
KeyAnyValue = pybrel.types.ixdal.KeyAnyValue


def disk(**fields):
    values = dict(deviceName="sda", deviceType="disk", uuid="0100", lunType="disk",
                  operationalState=["ok"], capacity=Lba(blockSize=512, blockCount=pybrel.Long(2**33)))
    values.update(fields)
    return ScsiDisk(**values)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_every_data_type_comes_back_equal(seed):
    swept, failures = bridge.SweepTypes(seed)
    assert swept > 300
    assert failures == []


def test_data_object_keeps_fields_nesting_and_unset_values():
    value = disk(alternateName=[DurableName(scheme="naa", data=b"\x00\xff")], ssd=True)
    back = bridge.RoundTrip(value)
    assert type(back) is ScsiDisk and back == value
    assert back.displayName is None and back.xeraDiskInfo is None
    assert type(back.capacity.blockCount) is pybrel.Long
    assert type(back.alternateName) is DurableName.Array
    soap = bridge.ToApi(value)
    assert 'xsi:type="HostScsiDisk"' in soap and "<blockCount>8589934592</blockCount>" in soap
    assert "displayName" not in soap


def test_subclass_stays_where_its_base_is_expected():
    back = bridge.RoundTrip(disk(), "kiv.host.ScsiLun")
    assert type(back) is ScsiDisk and isinstance(back, ScsiLun)
    listed = bridge.RoundTrip([disk(), ScsiLun(deviceName="x", deviceType="y", uuid="z", lunType="disk",
                                               operationalState=["ok"])])
    assert type(listed) is ScsiLun.Array and [type(item) for item in listed] == [ScsiDisk, ScsiLun]


def test_classes_refuse_unknown_fields():
    with pytest.raises(TypeError, match="no field 'size'"):
        Lba(size=1)
    with pytest.raises(AttributeError, match="no field 'size'"):
        Lba().size = 1


@pytest.mark.parametrize("value, type_name, expected", [
    ("sda", "string", "sda"),
    (True, "boolean", True),
    (-7, "int", -7),
    (2**40, "long", pybrel.Long(2**40)),
    (1.5, "float", 1.5),
    (b"\x01\x02", "binary", b"\x01\x02"),
    (datetime.datetime(2024, 2, 29, 13, 5, 9, 250000, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30))),
     "dateTime", datetime.datetime(2024, 2, 29, 7, 35, 9, 250000, tzinfo=datetime.timezone.utc)),
    ("off", "kiv.host.ScsiLun.State", ScsiLun.State.off),
    ([1, 2], "long[]", [pybrel.Long(1), pybrel.Long(2)]),
    (["ok", "error"], "kiv.host.ScsiLun.State[]", [ScsiLun.State.ok, ScsiLun.State.error]),
])
def test_scalars_of_each_kind(value, type_name, expected):
    back = bridge.RoundTrip(value, type_name)
    assert back == expected and type(back) is type(expected) or isinstance(back, pybrel.Array)
    if isinstance(back, pybrel.Array):
        assert back._typeName == type_name and [type(item) for item in back] == [type(item) for item in expected]


def test_values_without_a_hint_take_their_natural_type():
    assert "xsd:int" in bridge.ToApi(5)
    assert "xsd:long" in bridge.ToApi(2**40) and "xsd:long" in bridge.ToApi(pybrel.Long(5))
    assert 'xsi:type="ArrayOfLong"' in bridge.ToApi([1, 2**40])
    assert 'xsi:type="ScsiLunState"' in bridge.ToApi(ScsiLun.State.ok)
    naive = datetime.datetime(2024, 1, 1)
    assert bridge.RoundTrip(naive) == naive.replace(tzinfo=datetime.timezone.utc)


def test_references_keep_their_type_and_identifier():
    host = kiv.HostSystem("ha-host")
    soap = bridge.ToApi(host)
    assert 'type="HostSystem"' in soap and ">ha-host<" in soap
    back = bridge.RoundTrip(host)
    assert type(back) is kiv.HostSystem and back == host and back._moId == "ha-host"
    fault = kiv.fault.NoPermission(object=host, privilegeId="System.Read")
    assert bridge.RoundTrip(fault).object == host


def test_values_read_from_soap_take_their_classes():
    soap = bridge.ToApi([ScsiLun.State.ok], "kiv.host.ScsiLun.State[]")
    back = bridge.FromApi(soap)
    assert type(back) is ScsiLun.State.Array and back == ["ok"] and type(back[0]) is ScsiLun.State


def test_an_empty_list_narrows_to_any_array_type():
    for type_name in ("string[]", "kiv.host.ScsiLun.DurableName[]", "kiv.HostSystem[]"):
        assert bridge.Narrow([], type_name) is None
    assert "ArrayOfScsiLunDurableName" in bridge.ToApi(DurableName.Array())


def test_a_list_of_the_wrong_class_does_not_narrow():
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="TypeMismatch"):
        bridge.Narrow([5], "string[]")
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="TypeMismatch"):
        bridge.Narrow([disk()], "kiv.host.ScsiLun.DurableName[]")
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="expected a kiv.host.ScsiLun.DurableName"):
        bridge.ToApi([disk()], "kiv.host.ScsiLun.DurableName[]")
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="expected a string\\[\\], got a long\\[\\]"):
        bridge.ToApi(pybrel.ArrayOf("long")([1]), "string[]")


def cycle_list():
    pair = KeyAnyValue(key="list")
    pair.value = [pair]
    return [pair]


def cycle_object():
    pair = KeyAnyValue(key="self")
    pair.value = pair
    return pair


def deep_object(levels):
    value = KeyAnyValue(key="leaf", value="x")
    for _ in range(levels):
        value = KeyAnyValue(key="level", value=value)
    return value


@pytest.mark.parametrize("value, type_name, message", [
    ("x", "int", "the value: expected an int, got str"),
    (True, "int", "expected an int, got bool"),
    (2**31, "int", "2147483648 is out of range for an int"),
    (2**64, None, "out of range for a long"),
    ("bogus", "kiv.host.ScsiLun.State", "bogus"),
    (object(), None, "a object has no API form"),
    ({"a": 1}, None, "a dict has no API form"),
    (disk(capacity="big"), None, "capacity: expected a kiv.host.DiskDimensions.Lba, got a string"),
    (disk(alternateName=[DurableName(scheme=5)]), None, "alternateName\\[0\\].scheme: expected a str, got int"),
    ([1, "a"], None, "\\[1\\]: a list mixes a int with a string"),
    ([None], None, "a list holds None"),
    (cycle_list(), None, "\\[0\\].value\\[0\\]: the value holds itself"),
    (cycle_object(), None, "value: the value holds itself \\(a cycle\\)"),
    (deep_object(80), None, "nested deeper than 64"),
    (Lba(blockCount=pybrel.Long(1)), None, "blockSize: a required int is unset"),
    (kiv.HostSystem("ha-host"), "kiv.Datastore", "expected a kiv.Datastore, got a kiv.HostSystem"),
])
def test_wrong_cyclic_and_deep_values_give_a_clear_error(value, type_name, message):
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match=message):
        bridge.ToApi(value, type_name)


def test_nesting_up_to_the_limit_converts():
    assert bridge.RoundTrip(deep_object(60)) == deep_object(60)


def test_primitive_readers():
    assert bridge.AsText("naa.1") == "naa.1"
    assert bridge.AsOptionalInt(None) is None and bridge.AsOptionalInt(7) == 7
    assert bridge.AsOptionalBool(None) is None and bridge.AsOptionalBool(False) is False
    for reader, value in [(bridge.AsText, None), (bridge.AsOptionalInt, "7"), (bridge.AsOptionalBool, 1)]:
        with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="expected"):
            reader(value)


def test_types_by_name():
    assert pybrel.GetType("kiv.host.ScsiDisk") is ScsiDisk
    assert issubclass(ScsiDisk, ScsiLun) and issubclass(kiv.fault.NotAuthenticated, kiv.fault.NoPermission)
    assert issubclass(kiv.fault.NoPermission, Exception)
    with pytest.raises(KeyError):
        pybrel.GetType("kiv.NoSuchType")
    assert ScsiLun.State.ok == "ok" and isinstance(ScsiLun.State.ok, str)
    with pytest.raises(ValueError):
        ScsiLun.State("on")
