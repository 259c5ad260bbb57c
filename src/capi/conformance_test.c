/* The conformance vectors through the C interface: for every vector that runs the command on one
 * file, the result of k4z_verify_path on that file, and of k4z_verify on its bytes, must hold
 * the command's standard output, standard error and exit status byte for byte.
 *
 *   k4z_c_conformance VECTORS_DIR
 *
 * Written in C11 against <k4z/k4z.h> alone, as a C caller sees the library. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <k4z/k4z.h>

typedef struct {
  char* data;
  size_t size;
} bytes;

/* The whole file at `path`; data is NULL when it cannot be read. */
static bytes read_file(const char* path) {
  bytes file = {NULL, 0};
  FILE* stream = fopen(path, "rb");
  if (stream == NULL) return file;
  size_t capacity = 4096;
  file.data = malloc(capacity);
  while (file.data != NULL) {
    file.size += fread(file.data + file.size, 1, capacity - file.size, stream);
    if (file.size < capacity) break;
    capacity *= 2;
    char* grown = realloc(file.data, capacity);
    if (grown == NULL) free(file.data);
    file.data = grown;
  }
  if (ferror(stream) && file.data != NULL) {
    free(file.data);
    file.data = NULL;
  }
  fclose(stream);
  return file;
}

static int exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

/* `dir`/`name` in `out`; a path too long for it ends the test. */
static void join(char* out, size_t room, const char* dir, const char* name) {
  const int length = snprintf(out, room, "%s/%s", dir, name);
  if (length < 0 || (size_t)length >= room) {
    fprintf(stderr, "path too long: %s/%s\n", dir, name);
    exit(2);
  }
}

/* The vector's arguments when they are [--mode MODE] PATH; 0 when they are anything else. */
static int one_file_arguments(const char* vector_dir, k4z_mode* mode, char* path, size_t room) {
  char name[4096];
  const char* unsupported[] = {"stdin", "stdout-to", "stderr-to", "expected.stderr.contains"};
  for (size_t i = 0; i < sizeof unsupported / sizeof unsupported[0]; ++i) {
    join(name, sizeof name, vector_dir, unsupported[i]);
    if (exists(name)) return 0;
  }
  join(name, sizeof name, vector_dir, "args");
  bytes args = read_file(name);
  if (args.data == NULL) return 0;
  char* lines[4];
  size_t count = 0;
  char* next = args.data;
  char* end = args.data + args.size;
  while (next < end && count < 4) {
    char* feed = memchr(next, '\n', (size_t)(end - next));
    if (feed == NULL) feed = end;
    *feed = '\0';
    lines[count++] = next;
    next = feed + 1;
  }
  int fits = 0;
  const char* file = NULL;
  *mode = K4Z_MODE_REPORT;
  if (next >= end && count == 1 && strncmp(lines[0], "--", 2) != 0) {
    file = lines[0];
    fits = 1;
  } else if (next >= end && count == 3 && strcmp(lines[0], "--mode") == 0 &&
             strncmp(lines[2], "--", 2) != 0) {
    if (strcmp(lines[1], "summary") == 0) *mode = K4Z_MODE_SUMMARY;
    if (strcmp(lines[1], "forensic") == 0) *mode = K4Z_MODE_FORENSIC;
    file = lines[2];
    fits = 1;
  }
  if (fits) join(path, room, vector_dir, strcmp(file, "@INPUT") == 0 ? "input.json" : file);
  free(args.data);
  return fits;
}

static int same(const char* what, const char* vector, const bytes* expected, const char* actual,
                size_t actual_size) {
  if (expected->size == actual_size &&
      (actual_size == 0 || memcmp(expected->data, actual, actual_size) == 0)) {
    return 1;
  }
  printf("FAIL %s: %s differs (expected %zu bytes, got %zu)\n", vector, what, expected->size,
         actual_size);
  return 0;
}

/* Whether `result` holds what the vector expects. */
static int matches(const char* vector, const char* vector_dir, const k4z_result* result) {
  char name[4096];
  join(name, sizeof name, vector_dir, "expected.stdout");
  bytes out = read_file(name);
  join(name, sizeof name, vector_dir, "expected.stderr");
  bytes err = read_file(name);
  join(name, sizeof name, vector_dir, "expected.status");
  bytes status = read_file(name);
  int ok = out.data != NULL && err.data != NULL && status.data != NULL;
  if (!ok) {
    printf("FAIL %s: an expected file is missing\n", vector);
  } else {
    size_t size;
    const char* output = k4z_result_output(result, &size);
    ok &= same("stdout", vector, &out, output, size);
    const char* line = k4z_result_error_line(result);
    ok &= same("stderr", vector, &err, line == NULL ? "" : line, line == NULL ? 0 : strlen(line));
    if (atoi(status.data) != k4z_result_status(result)) {
      printf("FAIL %s: status %d, expected %d\n", vector, k4z_result_status(result),
             atoi(status.data));
      ok = 0;
    }
    /* An input error judges nothing; a judged bundle has results and no error kind. */
    const int judged = k4z_result_verdict(result) != K4Z_VERDICT_NONE;
    if (judged != (line == NULL) || judged != (k4z_result_control_count(result) > 0) ||
        judged != (k4z_result_error_kind(result) == K4Z_INPUT_ERROR_NONE)) {
      printf("FAIL %s: verdict, results and error disagree\n", vector);
      ok = 0;
    }
  }
  free(out.data);
  free(err.data);
  free(status.data);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s VECTORS_DIR\n", argv[0]);
    return 2;
  }
  DIR* vectors = opendir(argv[1]);
  if (vectors == NULL) {
    perror(argv[1]);
    return 2;
  }
  size_t checked = 0, failed = 0;
  struct dirent* entry;
  while ((entry = readdir(vectors)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char vector_dir[4096], path[8192];
    join(vector_dir, sizeof vector_dir, argv[1], entry->d_name);
    k4z_mode mode;
    if (!one_file_arguments(vector_dir, &mode, path, sizeof path)) continue;
    ++checked;
    int ok = 1;
    k4z_result* result = NULL;
    if (k4z_verify_path(path, mode, &result) != K4Z_OK) {
      printf("FAIL %s: k4z_verify_path failed\n", entry->d_name);
      ok = 0;
    } else {
      ok &= matches(entry->d_name, vector_dir, result);
    }
    k4z_result_free(result);
    bytes input = read_file(path);
    if (input.data != NULL) {
      result = NULL;
      if (k4z_verify(input.data, input.size, mode, &result) != K4Z_OK) {
        printf("FAIL %s: k4z_verify failed\n", entry->d_name);
        ok = 0;
      } else {
        ok &= matches(entry->d_name, vector_dir, result);
      }
      k4z_result_free(result);
      free(input.data);
    }
    if (!ok) ++failed;
  }
  closedir(vectors);
  printf("%zu vectors through the C interface, %zu failed\n", checked, failed);
  return checked > 0 && failed == 0 ? 0 : 1;
}
