;;; conformance-test.el --- Every conformance case through the bare process  -*- lexical-binding: t; -*-

;;; Commentary:

;; Each case's standard input is written to a fresh engine through `trelvane-raw-start',
;; and its exact standard output, standard error and exit status are compared.

;;; Code:

(require 'ert)
(require 'trelvane)

(defun trelvane-test-engine-version ()
  "The version the engine reports: $TRELVANE_ENGINE_VERSION, else the file VERSION."
  (let ((given (getenv "TRELVANE_ENGINE_VERSION")))
    (if (and given (> (length given) 0))
        given
      (with-temp-buffer
        (insert-file-contents (expand-file-name "VERSION" trelvane-test-root))
        (string-trim (buffer-string))))))

(defun trelvane-test-hex-bytes (text)
  "The bytes written as hex pairs (spaces allowed between pairs) in TEXT."
  (let ((digits (replace-regexp-in-string " " "" text)) (bytes nil))
    (dotimes (i (/ (length digits) 2))
      (push (string-to-number (substring digits (* 2 i) (+ 2 (* 2 i))) 16) bytes))
    (apply #'unibyte-string (nreverse bytes))))

(defun trelvane-test-read-cases (file version)
  "The cases of FILE as plists, with $ENGINE_VERSION read as VERSION.
$ENGINE_COMMANDS is read as hello's command list."
  (let ((cases nil))
    (with-temp-buffer
      (set-buffer-multibyte t)
      (let ((coding-system-for-read 'utf-8-unix)) (insert-file-contents file))
      (dolist (line (split-string (buffer-string) "\n"))
        (unless (or (equal line "") (string-prefix-p "#" line) (string-prefix-p "== " line))
          (let* ((space (string-search " " line))
                 (tag (if space (substring line 0 space) line))
                 (rest (if space (substring line (1+ space)) ""))
                 (case (car cases)))
            (pcase tag
              ("case" (push (list :name rest :stdin nil :stdout nil :stderr nil :status 0) cases))
              (">" (plist-put case :stdin (cons (encode-coding-string (concat rest "\n") 'utf-8)
                                                (plist-get case :stdin))))
              ("<" (plist-put case :stdout
                              (cons (encode-coding-string
                                     (concat (string-replace
                                              "$ENGINE_COMMANDS" trelvane-test-engine-commands-text
                                              (string-replace "$ENGINE_VERSION" version rest))
                                             "\n")
                                     'utf-8)
                                    (plist-get case :stdout))))
              ("!" (plist-put case :stderr (cons (encode-coding-string (concat rest "\n") 'utf-8)
                                                 (plist-get case :stderr))))
              (">hex" (plist-put case :stdin (cons (trelvane-test-hex-bytes rest)
                                                   (plist-get case :stdin))))
              ("<hex" (plist-put case :stdout (cons (trelvane-test-hex-bytes rest)
                                                    (plist-get case :stdout))))
              ("status" (plist-put case :status (string-to-number rest)))
              (_ (error "%s: unknown line %S" file line)))))))
    (mapcar (lambda (case)
              (dolist (key '(:stdin :stdout :stderr))
                (plist-put case key (apply #'concat (reverse (plist-get case key)))))
              case)
            (nreverse cases))))

(defun trelvane-test-all-cases ()
  "Every conformance case, in file order."
  (let ((version (trelvane-test-engine-version)))
    (mapcan (lambda (file) (trelvane-test-read-cases file version))
            (directory-files (expand-file-name "conformance/cases" trelvane-test-root)
                             t "\\.cases\\'"))))

(defun trelvane-test-replay (case)
  "Run CASE in a fresh engine; return (STDOUT STDERR STATUS)."
  (let ((raw (trelvane-raw-start trelvane-test-engine)))
    (condition-case nil
        (trelvane-raw-write raw (plist-get case :stdin))
      ;; It may end before reading everything (shutdown, input that is not UTF-8).
      (trelvane-exited nil))
    (trelvane-raw-end-input raw)
    (let ((outcome (trelvane-raw-wait raw 30)))
      (list (plist-get outcome :stdout) (plist-get outcome :stderr) (plist-get outcome :status)))))

(ert-deftest trelvane-every-conformance-case-through-the-bare-process ()
  (let ((cases (trelvane-test-all-cases)) (failures nil))
    (should (> (length cases) 50))
    (should (= (length cases) (length (delete-dups (mapcar (lambda (c) (plist-get c :name)) cases)))))
    (dolist (case cases)
      (let ((expected (list (plist-get case :stdout) (plist-get case :stderr) (plist-get case :status)))
            (actual (trelvane-test-replay case)))
        (unless (equal expected actual)
          (push (list (plist-get case :name) :expected expected :actual actual) failures))))
    (should (equal failures nil))))

;;; conformance-test.el ends here
