/*
 * Converts single API values to Python objects and back, choosing the C++ type behind the untyped
 * pointer by the kind. Dates pass through day counts from 1970-01-01, and Init must have succeeded
 * before one is converted. The two directions fail differently: ToPython leaves a Python error set
 * and throws PythonError, while the readers behind FromPython clear the Python error and throw
 * InvalidArgumentException with a message of their own.
 */
#include "scalars.h"

#include <datetime.h>

#include <climits>
#include <string>

#include "classes.h"
#include "lindrel/date_time.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "python_error.h"
#include "quelo/value.h"

namespace Pybrel::Scalars {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day is the last day of its year. January 1970
  // thus belongs to year 1969.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
  // shifted first: year -1 gives -400 / 400 = era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // March is month 0 here, and 153 is the length of each five-month run from March. For 1 January
  // the month is 10, and (153 * 10 + 2) / 5 = 306 days have passed.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day number of 1970-01-01 in this count: era 4 and day 135080 give 584388 +
  // 135080, so that date returns 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

// Undoes DaysFromCivil step by step, with the same eras and years from March. Day 0 becomes era 4,
// year 369 of the era and day 306 of the year, which is 1970-01-01.
Civil CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365. For the last day of an era, 146096 / 365
  // would give year 400; with the corrections 145999 / 365 gives 399.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year, which undoes the shift at the start of
  // DaysFromCivil.
  return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds down where C++ rounds toward zero, which times before 1970 need: -1 microsecond is second
// -1 with 999999 microseconds left, so the remainders taken from it are never negative for a
// positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

PyObject* DateTimeToPython(const Lindrel::System::DateTime& time) {
  // The fields are those of the time shown in its own zone.
  const int64_t local = time.GetUtcTime() + int64_t{time.GetBiasMinutes()} * 60 * kMicrosPerSecond;
  const int64_t seconds = FloorDiv(local, kMicrosPerSecond);
  const auto micros = static_cast<int>(local - seconds * kMicrosPerSecond);
  // With UTC time 0 and a bias of -60 minutes, the local second is -3600: day -1 and second 82800
  // of it, shown as 1969-12-31 23:00.
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t ofDay = seconds - days * kSecondsPerDay;
  const Civil date = CivilFromDays(days);
  // Tested on the 64-bit year, before it is narrowed to int for Python's constructor.
  if (date.year < 1 || date.year > 9999) {
    Fail(PyExc_OverflowError,
         Lindrel::Format("The time %1 lies outside Python's years", time.ToString()).c_str());
  }
  // Borrowed in both cases; ownZone keeps a zone made here alive until the datetime has been
  // built.
  PyObject* zone = PyDateTime_TimeZone_UTC;
  Owned ownZone;
  if (time.GetBiasMinutes() != 0) {
    Owned offset(Check(PyDelta_FromDSU(0, time.GetBiasMinutes() * 60, 0)));
    ownZone.reset(Check(PyTimeZone_FromOffset(offset.get())));
    zone = ownZone.get();
  }
  return Check(PyDateTimeAPI->DateTime_FromDateAndTime(
      static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
      static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60), micros,
      zone, PyDateTimeAPI->DateTimeType));
}

// Reports a wrong type as a C++ exception, without setting a Python error. It never returns, so
// callers need no code after it.
[[noreturn]] void Expected(const char* what, PyObject* object) {
  throw Lindrel::InvalidArgumentException(Lindrel::Format("expected %1, got %2", what, ClassName(object)));
}

Lindrel::System::DateTime DateTimeFromPython(PyObject* object) {
  if (!PyDateTime_Check(object)) {
    Expected("a datetime", object);
  }
  int32_t biasMinutes = 0;
  // A time without a zone is taken as UTC.
  Owned offset(PyObject_CallMethod(object, "utcoffset", nullptr));
  // The zone may be a Python class whose method raises. Its error is cleared, since the C++
  // exception now carries the failure.
  if (offset == nullptr) {
    PyErr_Clear();
    throw Lindrel::InvalidArgumentException("the datetime's zone cannot tell its offset");
  }
  if (offset.get() != Py_None) {
    // A timedelta keeps its seconds non-negative and puts the sign in the days: minus five hours
    // is -1 day and 68400 seconds, which sum to -18000 and give a bias of -300.
    const int64_t offsetSeconds = int64_t{PyDateTime_DELTA_GET_DAYS(offset.get())} * kSecondsPerDay +
                                  PyDateTime_DELTA_GET_SECONDS(offset.get());
    biasMinutes = static_cast<int32_t>(offsetSeconds / 60);
  }
  const int64_t days =
      DaysFromCivil(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object));
  // The fields are local time, so the bias is subtracted to reach UTC: 1970-01-01 00:00 at +60
  // minutes is second -3600.
  const int64_t seconds = days * kSecondsPerDay + PyDateTime_DATE_GET_HOUR(object) * 3600 +
                          PyDateTime_DATE_GET_MINUTE(object) * 60 + PyDateTime_DATE_GET_SECOND(object) -
                          int64_t{biasMinutes} * 60;
  return Lindrel::System::DateTime(seconds * kMicrosPerSecond + PyDateTime_DATE_GET_MICROSECOND(object),
                                   biasMinutes);
}

// Both bounds are inclusive. A bool is refused explicitly because Python's bool is a subclass of
// int.
int64_t IntegerFromPython(PyObject* object, int64_t low, int64_t high, const char* what) {
  if (!PyLong_Check(object) || PyBool_Check(object)) {
    Expected(what, object);
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  // On overflow the returned value is -1, which may lie within the bounds, so the flag has to be
  // tested as well.
  if (overflow != 0 || value < low || value > high) {
    PyErr_Clear();
    // Python can refuse to turn a very long integer into text, hence the fallback wording. The
    // characters belong to this object, so it must outlive the message.
    Owned text(PyObject_Str(object));
    const char* shown = text != nullptr ? PyUnicode_AsUTF8(text.get()) : nullptr;
    PyErr_Clear();
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("%1 is out of range for %2", shown != nullptr ? shown : "the number", what));
  }
  return value;
}

std::string TextFromPython(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    Expected("a str", object);
  }
  Py_ssize_t size = 0;
  // Fails for a str with lone surrogates. The size is passed on so that embedded null characters
  // do not cut the text short.
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) {
    PyErr_Clear();
    throw Lindrel::InvalidArgumentException("the text cannot be written as UTF-8");
  }
  return {text, static_cast<size_t>(size)};
}

}  // namespace

// Fills the interface pointer that the datetime macros and calls here read through.
bool Init() {
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

// Only the enumeration case reads the type. The value must point to the C++ type of its kind, as
// the casts check nothing.
PyObject* ToPython(uint64_t kind, const void* value, const Quelo::Type* type) {
  switch (kind) {
    case Quelo::kKindString: {
      const auto& text = *static_cast<const std::string*>(value);
      return Check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    }
    case Quelo::kKindBoolean:
      return Py_NewRef(*static_cast<const bool*>(value) ? Py_True : Py_False);
    case Quelo::kKindInt:
      return Check(PyLong_FromLong(*static_cast<const int32_t*>(value)));
    case Quelo::kKindLong: {
      // The plain int is only an argument: the result is whatever calling the longValue class
      // gives, so a long differs from an int here.
      Owned number(Check(PyLong_FromLongLong(*static_cast<const int64_t*>(value))));
      return Check(PyObject_CallOneArg(Classes::GetBases().longValue, number.get()));
    }
    case Quelo::kKindFloat:
      return Check(PyFloat_FromDouble(*static_cast<const float*>(value)));
    case Quelo::kKindDateTime:
      return DateTimeToPython(*static_cast<const Lindrel::System::DateTime*>(value));
    case Quelo::kKindBinary: {
      const auto& bytes = *static_cast<const Quelo::Binary*>(value);
      return Check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<Py_ssize_t>(bytes.size())));
    }
    case Quelo::kKindEnum: {
      const auto* enumType = static_cast<const Quelo::EnumType*>(type);
      PyObject* cls = Check(Classes::ClassOf(enumType));
      const char* text = nullptr;
      // A number that the enumeration cannot name becomes a ValueError, so the caller meets the
      // same PythonError as for other failures.
      try {
        text = enumType->ToText(*static_cast<const int32_t*>(value));
      } catch (const Lindrel::Exception& failure) {
        Fail(PyExc_ValueError, failure.GetMessage().c_str());
      }
      return Check(PyObject_CallFunction(cls, "s", text));
    }
    default:
      Fail(PyExc_TypeError, "The API value has no Python form");
  }
}

// Each case reads the object completely before it assigns, so a refused object leaves the target
// as it was.
void FromPython(PyObject* object, uint64_t kind, void* value, const Quelo::Type* type) {
  switch (kind) {
    case Quelo::kKindString:
      *static_cast<std::string*>(value) = TextFromPython(object);
      return;
    case Quelo::kKindBoolean:
      // Numbers are not taken by truth value: 0 and 1 are refused.
      if (!PyBool_Check(object)) {
        Expected("a bool", object);
      }
      *static_cast<bool*>(value) = object == Py_True;
      return;
    case Quelo::kKindInt:
      *static_cast<int32_t*>(value) =
          static_cast<int32_t>(IntegerFromPython(object, INT32_MIN, INT32_MAX, "an int"));
      return;
    case Quelo::kKindLong:
      *static_cast<int64_t*>(value) = IntegerFromPython(object, INT64_MIN, INT64_MAX, "a long");
      return;
    case Quelo::kKindFloat:
      // An int is welcome as a float, but a bool is not, though it would pass the int test.
      if (PyFloat_Check(object) || (PyLong_Check(object) && !PyBool_Check(object))) {
        const double number = PyFloat_AsDouble(object);
        // -1.0 is both a proper result and the error mark, so only a set Python error tells an int
        // too large for a double.
        if (number == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          throw Lindrel::InvalidArgumentException("the number is out of range for a float");
        }
        *static_cast<float*>(value) = static_cast<float>(number);
        return;
      }
      Expected("a float", object);
    case Quelo::kKindDateTime:
      *static_cast<Lindrel::System::DateTime*>(value) = DateTimeFromPython(object);
      return;
    case Quelo::kKindBinary: {
      char* bytes = nullptr;
      Py_ssize_t size = 0;
      if (!PyBytes_Check(object) || PyBytes_AsStringAndSize(object, &bytes, &size) != 0) {
        PyErr_Clear();
        Expected("bytes", object);
      }
      // The pointer leads into the bytes object's own buffer, so the content is copied out.
      static_cast<Quelo::Binary*>(value)->assign(bytes, bytes + size);
      return;
    }
    case Quelo::kKindEnum: {
      const std::string text = TextFromPython(object);
      *static_cast<int32_t*>(value) = static_cast<const Quelo::EnumType*>(type)->FromText(text);
      return;
    }
    default:
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("a value of %1 has no Python form", type->GetName()));
  }
}

}  // namespace Pybrel::Scalars
