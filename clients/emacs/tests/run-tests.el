;;; run-tests.el --- Run the Emacs client's tests in batch Emacs  -*- lexical-binding: t; -*-

;;; Commentary:

;; emacs --batch -Q -l clients/emacs/tests/run-tests.el [SELECTOR-REGEXP]
;;
;; Compiles trelvane.el and loads it, loads every *-test.el beside this file and runs
;; them with ERT.  The engine under test is $TRELVANE_ENGINE, else the release build of
;; this tree.  Prints "N passed, M failed" last and exits with status 1 on a failure.

;;; Code:

(require 'ert)

(defun trelvane-test-sigpipe-ignored-p ()
  "Whether this Emacs ignores SIGPIPE (or /proc cannot tell)."
  (with-temp-buffer
    (or (not (ignore-errors (insert-file-contents "/proc/self/status") t))
        (not (re-search-forward "^SigIgn:\t\\([0-9a-f]+\\)" nil t))
        (= 1 (logand 1 (ash (string-to-number (match-string 1) 16) -12))))))

;; Batch Emacs keeps SIGPIPE at its default action, so a write racing an engine's exit
;; could end it (see the Commentary of trelvane.el).  The tests run in an Emacs that
;; ignores SIGPIPE, as a child inherits: otherwise this one runs such an Emacs with the
;; same arguments, passes its output on and exits with its status.
(unless (trelvane-test-sigpipe-ignored-p)
  (let ((tests (make-process
                :name "trelvane tests" :connection-type 'pipe :noquery t :coding 'utf-8-unix
                ;; Emacs has taken --batch and -Q out of its arguments.
                :command (append (list "/bin/sh" "-c" "trap '' PIPE; exec \"$@\"" "sh"
                                       (expand-file-name invocation-name invocation-directory)
                                       "--batch" "-Q")
                                 (cdr command-line-args))
                :filter (lambda (_process output) (princ output)))))
    (while (process-live-p tests) (accept-process-output tests 1))
    (accept-process-output tests 0.1)
    (kill-emacs (process-exit-status tests))))

(defconst trelvane-test-dir (file-name-directory (or load-file-name buffer-file-name))
  "The folder of the tests.")

(add-to-list 'load-path (expand-file-name ".." trelvane-test-dir))

;; The client is tested as users run it, compiled (into a temporary folder, so that nothing
;; is left in the tree); if it does not compile, from its source, and the compile test fails.
(let* ((dir (make-temp-file "trelvane-tests-" t))
       (copy (expand-file-name "trelvane.el" dir)))
  (unwind-protect
      (progn
        (copy-file (expand-file-name "../trelvane.el" trelvane-test-dir) copy)
        (require 'bytecomp)
        (if (let ((inhibit-message t)) (byte-compile-file copy))
            (load (concat copy "c") nil t)
          (load (expand-file-name "../trelvane.el" trelvane-test-dir) nil t)))
    (delete-directory dir t)))
(load (expand-file-name "helpers.el" trelvane-test-dir) nil t)
(dolist (file (directory-files trelvane-test-dir t "-test\\.el\\'"))
  (load file nil t))

(let* ((selector (or (car command-line-args-left) t))
       (stats (ert-run-tests-batch selector))
       (failed (ert-stats-completed-unexpected stats))
       (passed (ert-stats-completed-expected stats)))
  (setq command-line-args-left nil)
  (message "%d passed, %d failed" passed failed)
  (kill-emacs (if (and (zerop failed) (> passed 0)) 0 1)))

;;; run-tests.el ends here
