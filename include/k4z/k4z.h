/* Verifying evidence bundles from C, or from any language with a C foreign-function interface.
 *
 *   k4z_result* result;
 *   if (k4z_verify(bytes, size, K4Z_MODE_REPORT, &result) != K4Z_OK) ...;
 *   size_t length;
 *   const char* output = k4z_result_output(result, &length);   what k4z-verify prints
 *   int status = k4z_result_status(result);                     and the status it ends with
 *   k4z_result_free(result);
 *
 * A result owns every text it hands out; they stay valid until k4z_result_free. There is no
 * global state: any number of threads may call at once, each on its own results (a result may
 * also be read from several threads at once). No call throws, aborts or prints; each failure is
 * a returned code; an accessor given NULL reads as a result with nothing in it (status -1).
 * Linked with -lk4z (pkg-config k4z-c); C11 or C++. */
#ifndef K4Z_K4Z_H
#define K4Z_K4Z_H

#include <stddef.h>

#if defined(K4Z_BUILDING_C_INTERFACE)
#define K4Z_API __attribute__((visibility("default")))
#else
#define K4Z_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The rendering, as k4z-verify --mode summary, report or forensic prints it. */
typedef enum k4z_mode { K4Z_MODE_SUMMARY = 0, K4Z_MODE_REPORT = 1, K4Z_MODE_FORENSIC = 2 } k4z_mode;

/* What a call returns. A bundle that cannot be judged is not a failure of the call: it is a
 * result with an input error, as the command reports it. */
typedef enum k4z_code {
  K4Z_OK = 0,
  K4Z_ERROR_BAD_MODE = 1,     /* The mode is none of the k4z_mode values. */
  K4Z_ERROR_BAD_ARGUMENT = 2, /* A pointer that must not be NULL is. */
  K4Z_ERROR_OUT_OF_MEMORY = 3 /* The result could not be allocated. */
} k4z_code;

/* Least to most severe. K4Z_VERDICT_NONE: there is none, the bundle was not judged. */
typedef enum k4z_verdict {
  K4Z_VERDICT_NONE = -1,
  K4Z_VERDICT_PASS = 0,
  K4Z_VERDICT_PASS_WITH_WARNINGS = 1,
  K4Z_VERDICT_INCONCLUSIVE = 2,
  K4Z_VERDICT_FAIL = 3
} k4z_verdict;

/* Why a bundle could not be judged. */
typedef enum k4z_input_error {
  K4Z_INPUT_ERROR_NONE = 0,       /* It was judged. */
  K4Z_INPUT_ERROR_UNREADABLE = 1, /* A read failed, or the bundle is too large to hold. */
  K4Z_INPUT_ERROR_NOT_UTF8 = 2,
  K4Z_INPUT_ERROR_NOT_JSON = 3
} k4z_input_error;

typedef struct k4z_result k4z_result;

/* The library's version, e.g. "0.2.0". */
K4Z_API const char* k4z_version(void);

/* Judges the `size` bytes at `bytes` (NULL is allowed when `size` is 0) and renders them in
 * `mode`, as k4z-verify does for a file holding these bytes. On K4Z_OK, *out is a new result
 * that the caller frees with k4z_result_free; otherwise *out is NULL. The bytes are only read
 * during the call. */
K4Z_API k4z_code k4z_verify(const void* bytes, size_t size, k4z_mode mode, k4z_result** out);

/* The same for the file at `path`, read as k4z-verify reads it: a file that cannot be read gives
 * the command's error line and status 2 in the result, not a failed call. The WebAssembly
 * module, which has no files, lacks this one function. */
K4Z_API k4z_code k4z_verify_path(const char* path, k4z_mode mode, k4z_result** out);

/* Frees `result` and every text it handed out; NULL is ignored. */
K4Z_API void k4z_result_free(k4z_result* result);

/* The exit status k4z-verify ends with: 0 (PASS, PASS WITH WARNINGS), 1 (INCONCLUSIVE),
 * 3 (FAIL), or 2 when the bundle could not be judged. */
K4Z_API int k4z_result_status(const k4z_result* result);

/* What k4z-verify prints on standard output, `*size` bytes (NUL-terminated as well; `size` may
 * be NULL). Empty for an input error. */
K4Z_API const char* k4z_result_output(const k4z_result* result, size_t* size);

/* The line k4z-verify prints on standard error, line feed included, e.g.
 * "k4z-verifier: bundle is not valid JSON: trailing comma at line 2 column 19\n"; NULL when the
 * bundle was judged. */
K4Z_API const char* k4z_result_error_line(const k4z_result* result);

/* Why the bundle could not be judged, and what went wrong without prefix or line feed ("trailing
 * comma at line 2 column 19"; NULL when it was judged). */
K4Z_API k4z_input_error k4z_result_error_kind(const k4z_result* result);
K4Z_API const char* k4z_result_error_description(const k4z_result* result);

/* The overall verdict, the most severe of the controls'; K4Z_VERDICT_NONE on an input error. */
K4Z_API k4z_verdict k4z_result_verdict(const k4z_result* result);
/* "PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL"; NULL for any other value. */
K4Z_API const char* k4z_verdict_label(k4z_verdict verdict);

/* The results in list order: the eight evidence controls, then the Federal profile when the
 * bundle declares it; or the one result "BUNDLE" for a document without decisions; none on an
 * input error. An index past the end gives NULL, or K4Z_VERDICT_NONE. */
K4Z_API size_t k4z_result_control_count(const k4z_result* result);
K4Z_API const char* k4z_result_control_id(const k4z_result* result, size_t index);    /* "EC-3" */
K4Z_API const char* k4z_result_control_label(const k4z_result* result, size_t index); /* title */
K4Z_API k4z_verdict k4z_result_control_verdict(const k4z_result* result, size_t index);
/* The control's note, `*size` bytes (`size` may be NULL); NULL when it has none, which differs
 * from an empty note. */
K4Z_API const char* k4z_result_control_note(const k4z_result* result, size_t index, size_t* size);

#ifdef __cplusplus
}
#endif

#endif /* K4Z_K4Z_H */
