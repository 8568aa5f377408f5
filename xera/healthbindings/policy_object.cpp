#include "policy_object.h"

#include <array>
#include <cstring>

#include "dict_item.h"
#include "xera_policy.h"

namespace Xera::HealthBindings {
namespace {

constexpr char kInvalidAttribute[] = "Invalid attr for XeraConfigurationPolicy";

// One policy attribute that the view shows: its value and its flag word.
struct PolicyAttribute {
  const char* name;
  const char* compliantName;
  uint32_t (*value)(const XeraConfigurationPolicy&);
  uint32_t (*flags)(const XeraConfigurationPolicy&);
};

constexpr PolicyAttribute kPolicyAttributes[] = {
    {"hostFailuresToTolerate", "hostFailuresToTolerateCompliant",
     [](const XeraConfigurationPolicy& p) { return p.hostFailuresToTolerate; },
     [](const XeraConfigurationPolicy& p) { return p.hostFailuresToTolerateFlags; }},
    {"cacheReservation", "cacheReservationCompliant",
     [](const XeraConfigurationPolicy& p) { return p.cacheReservation; },
     [](const XeraConfigurationPolicy& p) { return p.cacheReservationFlags; }},
    {"stripeWidth", "stripeWidthCompliant", [](const XeraConfigurationPolicy& p) { return p.stripeWidth; },
     [](const XeraConfigurationPolicy& p) { return p.stripeWidthFlags; }},
    // A range: its lower bound is the reservation.
    {"proportionalCapacity", "proportionalCapacityCompliant",
     [](const XeraConfigurationPolicy& p) { return p.proportionalCapacity.low; },
     [](const XeraConfigurationPolicy& p) { return p.proportionalCapacityFlags; }},
    {"forceProvisioning", "forceProvisioningCompliant",
     [](const XeraConfigurationPolicy& p) { return p.forceProvisioning; },
     [](const XeraConfigurationPolicy& p) { return p.forceProvisioningFlags; }},
};

struct ComplianceTypeTexts {
  const char* name;
  const char* text;
};

// By compliance type, from 1.
constexpr std::array<ComplianceTypeTexts, 7> kComplianceTypes = {{
    {"HEALTHY", "healthy"},
    {"INACCESSIBLE", "inaccessible"},
    {"REDUCED_AVAILABILITY_WITH_ACTIVE_REBUILD", "reduced-availability-with-active-rebuild"},
    {"REDUCED_AVAILABILITY_WITH_NO_REBUILD", "reduced-availability-with-no-rebuild"},
    {"NON_HFT_RELATED_INCOMPLIANCE_WITH_RECONFIG", "non-availability-related-reconfig"},
    {"DATA_MOVE", "data-move"},
    {"NON_HFT_RELATED_INCOMPLIANCE", "non-availability-related-incompliance"},
}};
constexpr uint32_t kReducedAvailabilityWithNoRebuild = 4;
// Once the object has been out of compliance for a while, the rebuild waits for the delay timer.
constexpr char kNoRebuildDelayTimer[] = "reduced-availability-with-no-rebuild-delay-timer";

const ComplianceTypeTexts* FindComplianceType(uint32_t type) {
  if (type == 0 || type > kComplianceTypes.size()) {
    return nullptr;
  }
  return &kComplianceTypes[type - 1];
}

PyObject* NewDict() {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "PyDict_New failed!");
  }
  return dict;
}

PyObject* PolicyDict(const XeraConfigurationPolicy& policy, bool withCompliance) {
  PyObject* dict = NewDict();
  if (dict == nullptr) {
    return nullptr;
  }
  for (const PolicyAttribute& attribute : kPolicyAttributes) {
    if (!PutItem(dict, attribute.name, PyLong_FromUnsignedLong(attribute.value(policy)))) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  if (withCompliance) {
    for (const PolicyAttribute& attribute : kPolicyAttributes) {
      const bool compliant = (attribute.flags(policy) & kXeraPolicyCompliant) != 0;
      if (!PutItem(dict, attribute.compliantName, PyBool_FromLong(compliant))) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
  }
  return dict;
}

PyObject* ComplianceTypeName(const PolicyObject& object) {
  const ComplianceTypeTexts* texts = FindComplianceType(object.complianceType);
  if (texts == nullptr) {
    Py_RETURN_NONE;
  }
  return PyUnicode_FromString(texts->name);
}

PyObject* ComplianceTypeText(const PolicyObject& object) {
  const ComplianceTypeTexts* texts = FindComplianceType(object.complianceType);
  if (texts == nullptr) {
    Py_RETURN_NONE;
  }
  if (object.complianceType == kReducedAvailabilityWithNoRebuild && object.timeSinceInCompliance > 0) {
    return PyUnicode_FromString(kNoRebuildDelayTimer);
  }
  return PyUnicode_FromString(texts->text);
}

PyObject* IncompliantData(const PolicyObject& object) {
  PyObject* dict = NewDict();
  if (dict == nullptr) {
    return nullptr;
  }
  if (!PutItem(dict, "timeSinceInCompliance", PyLong_FromLongLong(object.timeSinceInCompliance))) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

struct ViewAttribute {
  const char* name;
  PyObject* (*read)(const PolicyObject&);
};

constexpr ViewAttribute kViewAttributes[] = {
    {"compliant", [](const PolicyObject& o) { return PyBool_FromLong(o.compliant != 0); }},
    {"objectAccessible", [](const PolicyObject& o) { return PyBool_FromLong(o.objectAccessible != 0); }},
    {"objectVersion", [](const PolicyObject& o) { return PyLong_FromUnsignedLong(o.objectVersion); }},
    {"actPolicy", [](const PolicyObject& o) { return PolicyDict(o.actualPolicy, true); }},
    {"expPolicy", [](const PolicyObject& o) { return PolicyDict(o.expectedPolicy, false); }},
    {"objectComplianceType", ComplianceTypeName},
    {"objectComplianceTypeEx", ComplianceTypeText},
    {"incompliantData", IncompliantData},
};

PyObject* GetAttribute(PyObject* self, char* name) {
  const auto& object = *reinterpret_cast<const PolicyObject*>(self);
  for (const ViewAttribute& attribute : kViewAttributes) {
    if (std::strcmp(name, attribute.name) == 0) {
      return attribute.read(object);
    }
  }
  PyErr_SetString(PyExc_RuntimeError, kInvalidAttribute);
  return nullptr;
}

void Deallocate(PyObject* self) {
  auto* object = reinterpret_cast<PolicyObject*>(self);
  XeraHealthPolicy_Dealloc(&object->actualPolicy);
  XeraHealthPolicy_Dealloc(&object->expectedPolicy);
  Py_TYPE(self)->tp_free(self);
}

PyTypeObject MakeType() {
  PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
  type.tp_name = "pyTESSR.XeraConfigurationPolicyType";
  type.tp_doc = "XeraConfigurationPolicy";
  type.tp_basicsize = sizeof(PolicyObject);
  type.tp_itemsize = 0;
  type.tp_flags = Py_TPFLAGS_DEFAULT;
  // The generic creation zero-fills the instance.
  type.tp_new = PyType_GenericNew;
  type.tp_getattr = GetAttribute;
  type.tp_dealloc = Deallocate;
  return type;
}

PyTypeObject policyType = MakeType();

}  // namespace

PyTypeObject* ReadyPolicyType() {
  if (PyType_Ready(&policyType) != 0) {
    return nullptr;
  }
  return &policyType;
}

}  // namespace Xera::HealthBindings
