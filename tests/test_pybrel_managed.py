"""Python managed objects served to the runtime, and the types that the Python side defines."""

import datetime

import pytest

import PybrelTesting as bridge
import pybrel

kiv = pybrel.types.kiv
RuntimeFault = pybrel.types.ixdal.RuntimeFault
LOGIN_TIME = datetime.datetime(2024, 2, 29, 13, 5, 9, tzinfo=datetime.timezone.utc)


class Sessions(kiv.SessionManager):
    def __init__(self, moId):
        super().__init__(moId)
        self.terminated = []

    def Login(self, userName, password, locale):
        if password != "secret":
            raise kiv.fault.InvalidLogin()
        return kiv.UserSession(key="k-1", userName=userName, loginTime=LOGIN_TIME)

    def Terminate(self, sessionId):
        self.terminated.extend(sessionId)

    def Logout(self):
        raise RuntimeError("the log is full")


@pytest.fixture
def sessions():
    managed = Sessions("session-manager")
    pybrel.GetMoManager().RegisterObjects([managed])
    yield managed
    pybrel.GetMoManager().UnregisterObjects([managed])


def test_calls_reach_the_python_method_with_converted_arguments(sessions):
    session = bridge.Call("session-manager", "kiv.SessionManager", "login", ["root", "secret", None])
    assert type(session) is kiv.UserSession and session.userName == "root" and session.loginTime == LOGIN_TIME
    assert bridge.Call("session-manager", "kiv.SessionManager", "terminate", [["k-1", "k-2"]]) is None
    assert sessions.terminated == ["k-1", "k-2"]


def test_a_raised_fault_fails_the_call_with_that_fault(sessions):
    with pytest.raises(kiv.fault.InvalidLogin):
        bridge.Call("session-manager", "kiv.SessionManager", "login", ["root", "wrong", None])


def test_any_other_python_error_fails_the_call_with_a_runtime_fault(sessions):
    with pytest.raises(RuntimeFault, match="RuntimeError: the log is full"):
        bridge.Call("session-manager", "kiv.SessionManager", "logout", [])


def test_a_result_of_the_wrong_type_is_a_runtime_fault(sessions):
    sessions.Login = lambda *args: "not a session"
    with pytest.raises(RuntimeFault, match="Login returned the value: expected a kiv.UserSession"):
        bridge.Call("session-manager", "kiv.SessionManager", "login", ["root", "secret", None])


def test_an_unknown_identifier_is_not_found():
    with pytest.raises(RuntimeFault, match="NotFoundException: No Python managed object nobody"):
        bridge.Call("nobody", "kiv.SessionManager", "logout", [])


def test_the_manager_lists_its_objects_and_makes_one_managed_object_each(sessions):
    other = Sessions("another")
    pybrel.GetMoManager().RegisterObjects([other])
    try:
        assert bridge.RegisteredIds() == ["session-manager", "another"]
        first, second = bridge.Manage(sessions), bridge.Manage(sessions)
        assert first == second and first[1:] == ("kiv.SessionManager", "session-manager")
    finally:
        pybrel.GetMoManager().UnregisterObjects(["another"])
    assert bridge.RegisteredIds() == ["session-manager"]


def test_an_object_made_managed_is_served_without_registration():
    lone = Sessions("lone")
    bridge.Manage(lone)
    assert bridge.Call("lone", "kiv.SessionManager", "terminate", [["x"]]) is None
    assert lone.terminated == ["x"]


@pytest.mark.parametrize("value, message", [
    (object(), "A object is no managed object"),
    (Sessions(""), "non-empty _moId"),
])
def test_only_managed_objects_with_an_identifier_are_managed(value, message):
    with pytest.raises(RuntimeFault, match=message):
        bridge.Manage(value)


def test_python_types_are_classes_at_once_and_described_to_the_runtime():
    Color = pybrel.CreateEnumType("xera.test.Color", "XeraTestColor", "xera.version.version10", ["red", "green"])
    Paint = pybrel.CreateDataType("xera.test.Paint", "XeraTestPaint", "xera.version.version10",
                                  fields=[("color", "xera.test.Color"), ("coats", "int?"), ("key", "string?", "secret")])
    Mixer = pybrel.CreateManagedType("xera.test.Mixer", "XeraTestMixer", "xera.version.version10",
                                     properties=[("paints", "xera.test.Paint[]?", "System.Read")],
                                     methods=[("mix", "Mix", "System.Read", [("paints", "xera.test.Paint[]")],
                                               "xera.test.Paint", ["ixdal.fault.InvalidArgument"])])
    assert pybrel.types.xera.test.Paint is Paint and Paint(color=Color.red, coats=2).coats == 2
    assert issubclass(Mixer, pybrel.ManagedObject) and Color.green == "green"
    described = bridge.DescribePythonTypes("xera.test.")
    for text in ("<name>xera.test.Mixer</name>", "<wireName>Mix</wireName>", "<type>xera.test.Paint</type>",
                 "<value>green</value>", "<secret>true</secret>", "<privId>System.Read</privId>"):
        assert text in described
    assert "xera.test." not in bridge.DescribePythonTypes("nothing-matches")
    with pytest.raises(ValueError, match="exists already"):
        pybrel.CreateEnumType("xera.test.Color", "XeraTestColor", "xera.version.version10", ["blue"])
    with pytest.raises(ValueError, match="exists already"):
        pybrel.CreateDataType("kiv.UserSession", "UserSession", "kiv.version.version1")
    # Until the runtime makes the type, its values have no API form.
    with pytest.raises(RuntimeFault, match="has not loaded the type xera.test.Paint"):
        bridge.ToApi(Paint(color=Color.red))


def test_values_of_python_types_convert_once_loaded_and_again_after_a_reload():
    Shade = pybrel.CreateDataType("xera.test.Shade", "XeraTestShade", "xera.version.version10",
                                  fields=[("name", "string"), ("depth", "long?")])
    for _ in range(2):
        bridge.LoadPythonTypes()
        value = Shade(name="dark", depth=pybrel.Long(7))
        assert 'xsi:type="XeraTestShade"' in bridge.ToApi(value)
        back = bridge.RoundTrip(value, "xera.test.Shade")
        assert type(back) is Shade and back == value
        bridge.UnloadPythonTypes()
    with pytest.raises(RuntimeFault, match="has not loaded the type xera.test.Shade"):
        bridge.ToApi(Shade(name="x"))
