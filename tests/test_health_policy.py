"""pyXeraHealth's constants and its policy object type, whose data area other code fills in place."""

import ctypes
import os

import pytest

import pyXeraHealth as health

# The data area follows the 16-byte object header.
ACTUAL, EXPECTED = 16, 16 + 672
COMPLIANT, ACCESSIBLE, VERSION, TYPE, SINCE = 16 + 1344, 16 + 1345, 16 + 1348, 16 + 1352, 16 + 1360
# Within a policy record: each attribute's value and, 4 bytes on (8 for the range), its flag word.
ATTRIBUTES = {"hostFailuresToTolerate": (200, 204), "cacheReservation": (32, 36), "stripeWidth": (24, 28),
              "proportionalCapacity": (188, 196), "forceProvisioning": (260, 264)}
TEST_CONFIGURATION = 280
COMPLIANT_BIT = 0x2


def poke(obj, offset, ctype, value):
    ctype.from_address(id(obj) + offset).value = value


def new_policy(**fields):
    policy = health.XeraConfigurationPolicy()
    for name, (offset, ctype) in {"compliant": (COMPLIANT, ctypes.c_uint8),
                                  "accessible": (ACCESSIBLE, ctypes.c_uint8),
                                  "version": (VERSION, ctypes.c_uint32), "type": (TYPE, ctypes.c_uint32),
                                  "since": (SINCE, ctypes.c_int64)}.items():
        if name in fields:
            poke(policy, offset, ctype, fields[name])
    return policy


def test_constants():
    assert health.XERA_UUID_SELF == "00000002-0000-0000-0000-000000000000"
    assert (health.NUK_OK, health.NUK_NOT_FOUND, health.NUK_IS_ENABLED, health.NUK_IS_DISABLED,
            health.NUK_EOVERFLOW) == (0, 195887107, 0xBAD002F, 0xBAD0030, 0xBAD0113)
    assert health.__doc__ == "python XERA Health bindings"
    assert health.GetSmartStats.__doc__ == "Get SMART Stats on device"


def test_the_module_exports_the_status_messages():
    module = ctypes.CDLL(health.__file__)
    module.NUK_ReturnStatusToString.restype = ctypes.c_char_p
    assert module.NUK_ReturnStatusToString(health.NUK_NOT_FOUND) == b"Not found"
    table = (ctypes.c_char_p * 4).in_dll(module, "returnStatusStrs")
    assert table[3] == b"Not found"
    assert os.path.basename(os.path.realpath(health.__file__)) == "libpy3XeraHealth.so"


def test_a_new_policy_object_reads_as_zero():
    policy = health.XeraConfigurationPolicy()
    assert type(policy).__name__ == "XeraConfigurationPolicyType"
    assert (policy.compliant, policy.objectAccessible, policy.objectVersion) == (False, False, 0)
    assert policy.objectComplianceType is None and policy.objectComplianceTypeEx is None
    assert policy.incompliantData == {"timeSinceInCompliance": 0}
    assert policy.expPolicy == dict.fromkeys(ATTRIBUTES, 0)
    assert policy.actPolicy == {**dict.fromkeys(ATTRIBUTES, 0),
                                **{name + "Compliant": False for name in ATTRIBUTES}}
    assert list(policy.actPolicy)[:5] == list(ATTRIBUTES)


def test_fields_read_as_filled():
    policy = new_policy(compliant=7, accessible=1, version=0xFFFFFFFF, since=-1)
    assert (policy.compliant, policy.objectAccessible, policy.objectVersion) == (True, True, 4294967295)
    assert policy.incompliantData == {"timeSinceInCompliance": -1}


def test_policy_values_and_compliance_bits():
    policy = health.XeraConfigurationPolicy()
    for index, (name, (value, flags)) in enumerate(ATTRIBUTES.items()):
        poke(policy, ACTUAL + value, ctypes.c_uint32, 0xFFFFFFF0 + index)
        poke(policy, EXPECTED + value, ctypes.c_uint32, 10 + index)
        # Only the compliant bit counts: the even attributes get it, the odd ones every other bit.
        poke(policy, ACTUAL + flags, ctypes.c_uint32, COMPLIANT_BIT if index % 2 == 0 else ~COMPLIANT_BIT)
    # The upper bound of the range is not the reservation.
    poke(policy, ACTUAL + 192, ctypes.c_uint32, 99)
    actual, expected = policy.actPolicy, policy.expPolicy
    for index, name in enumerate(ATTRIBUTES):
        assert actual[name] == 0xFFFFFFF0 + index
        assert actual[name + "Compliant"] is (index % 2 == 0)
        assert expected[name] == 10 + index
    assert len(expected) == 5 and len(actual) == 10


@pytest.mark.parametrize("kind,since,name,text", [
    (1, 0, "HEALTHY", "healthy"),
    (2, 0, "INACCESSIBLE", "inaccessible"),
    (3, 0, "REDUCED_AVAILABILITY_WITH_ACTIVE_REBUILD", "reduced-availability-with-active-rebuild"),
    (4, 0, "REDUCED_AVAILABILITY_WITH_NO_REBUILD", "reduced-availability-with-no-rebuild"),
    (4, -1, "REDUCED_AVAILABILITY_WITH_NO_REBUILD", "reduced-availability-with-no-rebuild"),
    (4, 1, "REDUCED_AVAILABILITY_WITH_NO_REBUILD", "reduced-availability-with-no-rebuild-delay-timer"),
    (5, 0, "NON_HFT_RELATED_INCOMPLIANCE_WITH_RECONFIG", "non-availability-related-reconfig"),
    (6, 9, "DATA_MOVE", "data-move"),
    (7, 0, "NON_HFT_RELATED_INCOMPLIANCE", "non-availability-related-incompliance"),
    (0, 0, None, None),
    (8, 0, None, None),
    (0xFFFFFFFF, 5, None, None),
])
def test_compliance_type_texts(kind, since, name, text):
    policy = new_policy(type=kind, since=since)
    assert (policy.objectComplianceType, policy.objectComplianceTypeEx) == (name, text)


@pytest.mark.parametrize("name", ["compliance", "__class__", "__dict__", "actpolicy", "compliant "])
def test_other_attribute_names_raise(name):
    with pytest.raises(RuntimeError, match="^Invalid attr for XeraConfigurationPolicy$"):
        getattr(health.XeraConfigurationPolicy(), name)


class MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd",
                                                      "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_in_use():
    """The bytes that the C library's allocator has handed out, mapped blocks included."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallocInfo
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def test_freeing_an_instance_releases_what_its_policies_own():
    library = ctypes.CDLL(os.path.join(os.environ["XERA_BUILD"], "lib", "libxerahealthlib.so"))

    class Allocator(ctypes.Structure):
        _fields_ = [("allocate", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)),
                    ("allocateZeroed", ctypes.c_void_p), ("free", ctypes.c_void_p), ("context", ctypes.c_void_p)]

    allocator = Allocator.in_dll(library, "exprDefaultAlloc")
    size = 4 << 20  # Mapped blocks of their own, which a free gives back at once.
    before = heap_in_use()
    policy = health.XeraConfigurationPolicy()
    for record in (ACTUAL, EXPECTED):
        text = allocator.allocate(allocator.context, size)
        ctypes.memset(text, ord("x"), size - 1)
        ctypes.memset(text + size - 1, 0, 1)
        poke(policy, record + TEST_CONFIGURATION, ctypes.c_void_p, text)
    held = heap_in_use() - before
    del policy
    released = heap_in_use() - before
    # An allocator that the C library does not count (a sanitizer's) leaves only the frees themselves to check.
    if held >= 2 * size:
        assert released < size
