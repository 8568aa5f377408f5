"""A SOAP client made of http.client and hand-written envelopes reaches Python managed objects, of
compiled-in and of Python-only types, through the bridge's listener and login."""

import datetime
import http.client

import pytest

import PybrelServer
import PybrelTesting as bridge
import pybrel

kiv = pybrel.types.kiv

Reply = pybrel.CreateDataType("xera.test.Reply", "XeraTestReply", "xera.version.version10",
                              fields=[("text", "string"), ("count", "int?"), ("note", "string?")])
Echo = pybrel.CreateManagedType("xera.test.Echo", "XeraTestEcho", "xera.version.version10",
                                methods=[("echo", "Echo", "System.Read", [("text", "string"), ("times", "int?")],
                                          "xera.test.Reply", ["ixdal.fault.InvalidArgument"])])


Gauge = pybrel.CreateManagedType(
    "xera.test.Gauge", "XeraTestGauge", "xera.version.version10",
    methods=[("measure", "Measure", "System.Read", [("reply", "xera.test.Reply"), ("unit", "string")], "int", []),
             ("ready", "Ready", "System.Read", [], "boolean", []),
             ("label", "Label", "System.Read", [], "string", []),
             ("known", "Known", "System.Read", [], "boolean?", []),
             ("reading", "Reading", "System.Read", [], "xera.test.Reply", []),
             ("lastReading", "LastReading", "System.Read", [], "xera.test.Reply?", []),
             ("calibrate", "Calibrate_Task", "System.Read", [], "kiv.Task", [])])


class Echoer(Echo):
    def Echo(self, text, times):
        if text == "":
            raise pybrel.types.ixdal.fault.InvalidArgument(invalidProperty="text")
        return Reply(text=text * (times or 1), count=times)


class Sessions(kiv.SessionManager):
    def Login(self, userName, password, locale):
        if password != "secret":
            raise kiv.fault.InvalidLogin()
        PybrelServer.LoginSession(userName)
        return kiv.UserSession(key="k-1", userName=userName, loginTime=datetime.datetime.now(datetime.timezone.utc))

    def Logout(self):
        PybrelServer.LogoutSession()


class Agent(kiv.ServiceInstance):
    def RetrieveContent(self):
        return kiv.ServiceInstanceContent(sessionManager=kiv.SessionManager("sessions"))


class Caller:
    """The caller's view of one session: a connection and the cookie it was given."""

    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.cookie = None

    def call(self, namespace, method, target_type, target, body, operation="op-1"):
        envelope = (
            '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
            f"<soapenv:Header><operationID>{operation}</operationID></soapenv:Header><soapenv:Body>"
            f'<{method} xmlns="urn:{namespace}"><_this type="{target_type}">{target}</_this>{body}</{method}>'
            "</soapenv:Body></soapenv:Envelope>")
        headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": f"urn:{namespace}"}
        if self.cookie:
            headers["Cookie"] = self.cookie
        self.connection.request("POST", "/sdk", envelope.encode(), headers)
        response = self.connection.getresponse()
        text = response.read().decode()
        cookie = response.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";", 1)[0]
        return response.status, text


@pytest.fixture(scope="module")
def port():
    bridge.StartServer()
    bridge.LoadPythonTypes()
    bridge.RegisterWithServer(Echoer("echo"))
    bridge.RegisterWithServer(Sessions("sessions"))
    bridge.RegisterWithServer(Agent("ServiceInstance"))
    bound = PybrelServer.StartSoapListener()
    yield bound
    PybrelServer.StopSoapListener()


def test_python_only_type_is_called_and_answers(port):
    status, text = Caller(port).call("xera", "Echo", "XeraTestEcho", "echo", "<text>ab</text><times>3</times>")
    assert status == 200, text
    assert "<text>ababab</text>" in text and "<count>3</count>" in text


def test_a_raised_fault_reaches_the_client_as_a_soap_fault(port):
    status, text = Caller(port).call("xera", "Echo", "XeraTestEcho", "echo", "<text></text>")
    assert status == 500 and "InvalidArgumentFault" in text and "<invalidProperty>text</invalidProperty>" in text


def test_login_binds_the_session_and_logout_ends_it(port):
    caller = Caller(port)
    status, text = caller.call("kiv", "Login", "SessionManager", "sessions",
                               "<userName>root</userName><password>wrong</password>")
    assert status == 500 and "InvalidLogin" in text
    status, text = caller.call("kiv", "Login", "SessionManager", "sessions",
                               "<userName>root</userName><password>secret</password>")
    assert status == 200 and "<userName>root</userName>" in text and caller.cookie, text
    assert bridge.SessionUser() is None  # this thread serves no request
    status, text = caller.call("kiv", "Logout", "SessionManager", "sessions", "")
    assert status == 200, text


def test_the_request_context_is_that_of_the_request_served(port):
    seen = {}

    class Probe(Echoer):
        def Echo(self, text, times):
            seen["operation"] = bridge.RequestContext("operationID")
            seen["user"] = bridge.SessionUser()
            return Reply(text=text)

    bridge.RegisterWithServer(Probe("probe"))
    caller = Caller(port)
    caller.call("kiv", "Login", "SessionManager", "sessions", "<userName>ops</userName><password>secret</password>")
    status, _ = caller.call("xera", "Echo", "XeraTestEcho", "probe", "<text>x</text>", operation="req-77")
    assert status == 200 and seen == {"operation": "req-77", "user": "ops"}
    assert bridge.RequestContext("operationID") == ""


def test_a_second_listener_is_refused(port):
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="runs already"):
        PybrelServer.StartSoapListener()


def test_a_connection_to_the_local_service_reaches_its_service_instance(port):
    content = bridge.QueryServiceContent(port, False)
    assert content.sessionManager == kiv.SessionManager("sessions") and content.proxyService is None
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match="connection to the host agent is closed"):
        bridge.QueryServiceContent(port, True)


class Recorder:
    """Python objects that note each call that reaches them and answer what `answers` holds for the
    method, else None."""

    def __init__(self):
        self.calls = []
        self.answers = {}
        recorder = self

        class Meter(Gauge):
            def Measure(self, reply, unit):
                recorder.calls.append(("Measure", reply, unit))
                return 0 if reply is None else len(reply.text)

            def Ready(self):
                recorder.calls.append(("Ready",))

            def Label(self):
                recorder.calls.append(("Label",))

            def Known(self):
                recorder.calls.append(("Known",))

            def Reading(self):
                return recorder.answer("Reading")

            def LastReading(self):
                return recorder.answer("LastReading")

            def Calibrate(self):
                return recorder.answer("Calibrate")

        class Storage(kiv.host.XeraSystem):
            def AddDisks(self, disk):
                return recorder.answer("AddDisks", disk)

            def UpdateXera(self, config):
                return recorder.answer("UpdateXera", config)

            def EvacuateNode(self, maintenanceSpec, timeout):
                return recorder.answer("EvacuateNode", maintenanceSpec, timeout)

            def QueryHostStatus(self):
                return recorder.answer("QueryHostStatus")

        class Debug(kiv.xera.XeraDebugSystem):
            def QueryMobStatus(self):
                recorder.calls.append(("QueryMobStatus",))

        self.objects = [Meter("gauge"), Storage("storage"), Debug("debug")]

    def answer(self, method, *arguments):
        self.calls.append((method, *arguments))
        return self.answers.get(method)


@pytest.fixture(scope="module")
def recorder(port):
    made = Recorder()
    for managed in made.objects:
        bridge.RegisterWithServer(managed)
    return made


def call(port, recorder, target, method, body="", answers=None):
    """Calls `method` of `target` (namespace, type, identifier) in a new session, with no call noted yet,
    its Python method answering as `answers` says."""
    namespace, target_type, target_id = target
    recorder.calls.clear()
    recorder.answers = answers or {}
    return Caller(port).call(namespace, method, target_type, target_id, body)


GAUGE = ("xera", "XeraTestGauge", "gauge")
STORAGE = ("kiv", "HostXeraSystem", "storage")
DISK = "<deviceName>sda</deviceName><deviceType>disk</deviceType><uuid>0100</uuid><lunType>disk</lunType>"


# What the object's class gives (a type made in Python or a compiled one), a call that lacks something,
# and the refusal: each before Python is called.
@pytest.mark.parametrize("target, method, body, refusal", [
    (GAUGE, "Measure", "<reply><text>abc</text></reply>", "measure: the required argument unit is missing"),
    (GAUGE, "Measure", "<reply><count>1</count></reply><unit>cm</unit>",
     "xera.test.Reply lacks its required field text"),
    (STORAGE, "EvacuateNode_Task", "", "evacuateNode: the required argument timeout is missing"),
    (STORAGE, "AddDisks_Task", f"<disk>{DISK}</disk><disk><deviceName>sdb</deviceName></disk>",
     "kiv.host.ScsiDisk lacks its required field deviceType"),
    # Nil is absent, so a required one is lacking.
    (GAUGE, "Measure", '<reply><text xsi:nil="true"/></reply><unit>cm</unit>',
     "xera.test.Reply lacks its required field text"),
    (GAUGE, "Measure", '<reply><text>abc</text></reply><unit xsi:nil="1"/>',
     "measure: the required argument unit is missing"),
    (STORAGE, "EvacuateNode_Task", '<timeout xsi:nil="true"/>', "evacuateNode: the required argument timeout is missing"),
    (STORAGE, "AddDisks_Task", "<disk>" + DISK.replace("<deviceType>disk</deviceType>", '<deviceType xsi:nil="true"/>')
     + "</disk>", "kiv.host.ScsiDisk lacks its required field deviceType"),
])
def test_a_call_that_lacks_what_is_required_is_refused_before_python(port, recorder, target, method, body,
                                                                     refusal):
    status, text = call(port, recorder, target, method, body)
    assert status == 500 and refusal in text, text
    assert recorder.calls == []


TASKS = {"AddDisks": kiv.Task("task-1"), "UpdateXera": kiv.Task("task-1"), "EvacuateNode": kiv.Task("task-1")}


# An absent object or list, required or not, reaches Python as None, as the compiled dispatchers pass it on.
def test_a_whole_call_reaches_python_with_optionals_objects_and_lists_left_out(port, recorder):
    status, text = call(port, recorder, GAUGE, "Measure", "<reply><text>abc</text></reply><unit>cm</unit>")
    assert status == 200 and "<returnval>3</returnval>" in text, text
    assert recorder.calls == [("Measure", Reply(text="abc"), "cm")]
    status, text = call(port, recorder, GAUGE, "Measure", "<unit>cm</unit>")
    assert status == 200 and recorder.calls == [("Measure", None, "cm")], text
    status, text = call(port, recorder, STORAGE, "EvacuateNode_Task", "<timeout>5</timeout>", TASKS)
    assert status == 200 and recorder.calls == [("EvacuateNode", None, 5)], text
    assert '<returnval type="Task">task-1</returnval>' in text, text
    status, text = call(port, recorder, STORAGE, "AddDisks_Task", f"<disk>{DISK}</disk>", TASKS)
    assert status == 200, text
    assert [disk.uuid for disk in recorder.calls[0][1]] == ["0100"]
    status, text = call(port, recorder, STORAGE, "AddDisks_Task", "", TASKS)
    assert status == 200 and recorder.calls == [("AddDisks", None)], text


SCSI_DISK = kiv.host.ScsiDisk(deviceName="sda", deviceType="disk", uuid="0100", lunType="disk")
XSI = "http://www.w3.org/2001/XMLSchema-instance"


# Nil means absent, as foreign clients send an unset member: an optional one arrives as None (a text too,
# not as ""), under any prefix of the XML Schema instance namespace and as "1"; "false" and "0" are no nil.
# A nil list is None and a nil item no item; a compiled type's dispatcher and a Python-made type's alike.
@pytest.mark.parametrize("target, method, body, received", [
    (GAUGE, "Measure", '<reply xsi:nil="true"/><unit>cm</unit>', ("Measure", None, "cm")),
    (GAUGE, "Measure", '<reply><text>abc</text><count xsi:nil="true"/><note xsi:nil="true"/></reply><unit>cm</unit>',
     ("Measure", Reply(text="abc"), "cm")),
    (GAUGE, "Measure", f'<reply xmlns:i="{XSI}"><text>abc</text><note i:nil="1"/></reply><unit>cm</unit>',
     ("Measure", Reply(text="abc"), "cm")),
    (GAUGE, "Measure", '<reply><text>abc</text><note xsi:nil="false">n</note><count xsi:nil="0">2</count></reply>'
     '<unit>cm</unit>', ("Measure", Reply(text="abc", note="n", count=2), "cm")),
    (GAUGE, "Measure", '<reply xmlns:xsi="urn:other"><text>abc</text><note xsi:nil="true"></note></reply><unit>cm</unit>',
     ("Measure", Reply(text="abc", note=""), "cm")),
    (STORAGE, "UpdateXera_Task", '<config><enabled>true</enabled><faultDomainInfo xsi:nil="true"/></config>',
     ("UpdateXera", kiv.xera.host.ConfigInfo(enabled=True))),
    (STORAGE, "EvacuateNode_Task", '<maintenanceSpec xsi:nil="true"/><timeout>5</timeout>', ("EvacuateNode", None, 5)),
    (STORAGE, "AddDisks_Task", f'<disk>{DISK}<canonicalName xsi:nil="true"/><durableName xsi:nil="true"/></disk>',
     ("AddDisks", [SCSI_DISK])),
    (STORAGE, "AddDisks_Task", f'<disk>{DISK}</disk><disk xsi:nil="true"/>', ("AddDisks", [SCSI_DISK])),
    (STORAGE, "AddDisks_Task", '<disk xsi:nil="true"/>', ("AddDisks", None)),
])
def test_nil_is_absent(port, recorder, target, method, body, received):
    status, text = call(port, recorder, target, method, body, TASKS)
    assert status == 200, text
    assert recorder.calls == [received]


# A method that answers None: a fault where the result is required (a scalar, a data object or a task), of a
# type made in Python or a compiled one, and no value where it is optional.
@pytest.mark.parametrize("target, method, answer", [
    (GAUGE, "Ready", "xera.test.Gauge.ready: the required result is missing"),
    (GAUGE, "Label", "xera.test.Gauge.label: the required result is missing"),
    (("kiv", "XeraDebugSystem", "debug"), "XeraQueryMobStatus",
     "kiv.xera.XeraDebugSystem.queryMobStatus: the required result is missing"),
    (GAUGE, "Reading", "xera.test.Gauge.reading: the required result is missing"),
    (GAUGE, "Calibrate_Task", "xera.test.Gauge.calibrate: the required result is missing"),
    (STORAGE, "QueryHostStatus", "kiv.host.XeraSystem.queryHostStatus: the required result is missing"),
    (STORAGE, "AddDisks_Task", "kiv.host.XeraSystem.addDisks: the required result is missing"),
    (STORAGE, "UpdateXera_Task", "kiv.host.XeraSystem.updateXera: the required result is missing"),
    (GAUGE, "Known", None),
    (GAUGE, "LastReading", None),
])
def test_a_required_result_of_none_is_a_fault(port, recorder, target, method, answer):
    status, text = call(port, recorder, target, method)
    assert len(recorder.calls) == 1
    if answer is None:
        assert status == 200 and "returnval" not in text, text
    else:
        assert status == 500 and f"<faultstring>{answer}</faultstring>" in text and "RuntimeFault" in text, text
