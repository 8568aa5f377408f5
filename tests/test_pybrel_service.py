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
                              fields=[("text", "string"), ("count", "int?")])
Echo = pybrel.CreateManagedType("xera.test.Echo", "XeraTestEcho", "xera.version.version10",
                                methods=[("echo", "Echo", "System.Read", [("text", "string"), ("times", "int?")],
                                          "xera.test.Reply", ["ixdal.fault.InvalidArgument"])])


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
