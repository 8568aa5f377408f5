"""Faults at the Python boundary: native faults raise as Python exceptions, Python errors become faults."""

import pytest

import PybrelTesting as bridge
import pybrel

fault = pybrel.types.kiv.fault
RuntimeFault = pybrel.types.ixdal.RuntimeFault
MethodFault = pybrel.MethodFault


def test_a_native_fault_raises_as_its_class_with_its_fields_and_backtrace():
    host = pybrel.types.kiv.HostSystem("ha-host")
    with pytest.raises(fault.NoPermission) as raised:
        bridge.RaiseFault(fault.NotAuthenticated(object=host, privilegeId=""))
    assert type(raised.value) is fault.NotAuthenticated
    assert isinstance(raised.value, pybrel.types.ixdal.fault.SecurityError) and isinstance(raised.value, MethodFault)
    assert raised.value.object == host and raised.value.privilegeId == ""
    assert raised.value._nativeBacktrace


def test_a_raised_fault_becomes_that_fault():
    def refuse():
        raise fault.NoPermission(object=pybrel.types.kiv.HostSystem("ha-host"), privilegeId="Host.Config")

    soap = bridge.FaultOf(refuse)
    assert 'xsi:type="NoPermission"' in soap and "<privilegeId>Host.Config</privilegeId>" in soap


def test_a_raised_fault_keeps_its_class_when_python_leaves_a_required_field_unset():
    def refuse():
        raise fault.NoPermission()

    soap = bridge.FaultOf(refuse)
    assert 'xsi:type="NoPermission"' in soap and "<privilegeId></privilegeId>" in soap
    # As a value it is still refused, as any data object would be.
    with pytest.raises(RuntimeFault, match="privilegeId: a required string is unset"):
        bridge.ToApi(fault.NoPermission())


@pytest.mark.parametrize("error, message", [
    (lambda: 1 / 0, "ZeroDivisionError: division by zero"),
    (lambda: {}["disk"], "KeyError: &#39;disk&#39;"),
    (lambda: (_ for _ in ()).throw(SystemError), "SystemError"),
])
def test_any_other_python_error_becomes_a_runtime_fault(error, message):
    soap = bridge.FaultOf(error)
    assert 'xsi:type="RuntimeFault"' in soap and f"<message>{message}</message>" in soap


def test_a_call_that_returns_gives_no_fault():
    assert bridge.FaultOf(lambda: None) is None


@pytest.mark.parametrize("kind, expected, message", [
    ("lindrel", RuntimeFault, "Lindrel::NotFoundException: the disk is gone"),
    ("std", RuntimeFault, "std::length_error: the disk is gone"),
    ("other", RuntimeFault, "unknown exception"),
    ("pending", KeyError, "the disk is gone"),
])
def test_native_exceptions_become_python_errors(kind, expected, message):
    with pytest.raises(expected) as raised:
        bridge.Rethrow(kind, "the disk is gone")
    assert type(raised.value) is expected
    assert message in (raised.value.message if expected is RuntimeFault else str(raised.value))


def test_a_fault_of_a_type_the_runtime_lacks_still_fails_as_a_runtime_fault():
    class Unknown(MethodFault):
        _typeName = "xera.NoSuchFault"

    def refuse():
        raise Unknown()

    assert "The runtime has not loaded the type xera.NoSuchFault" in bridge.FaultOf(refuse)


def test_log_texts_of_errors_and_objects():
    def failing():
        raise KeyError("disk")

    text = bridge.FormatError(failing)
    assert text.startswith("KeyError: 'disk'\nTraceback (most recent call last):") and "in failing" in text
    assert bridge.FormatError(lambda: None) == "no Python error"

    class Broken:
        def __repr__(self):
            raise ValueError("no repr")

    assert bridge.FormatObject(pybrel.types.kiv.HostSystem("ha-host")) == "'kiv.HostSystem:ha-host'"
    assert bridge.FormatObject(Broken()).startswith("(repr failed: ValueError: no repr")
