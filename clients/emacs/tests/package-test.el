;;; package-test.el --- trelvane.el as a package: compiles, documents, versions  -*- lexical-binding: t; -*-

;;; Commentary:

;; It byte-compiles with warnings as errors (into a temporary folder), checkdoc finds
;; nothing, its Version agrees with the project's VERSION, it installs as a package, and
;; the add-on in the README works as written.

;;; Code:

(require 'ert)
(require 'trelvane)
(require 'checkdoc)
(require 'package)

(defconst trelvane-test-source
  (expand-file-name "clients/emacs/trelvane.el" trelvane-test-root)
  "The package's source.")

(defun trelvane-test-emacs (&rest args)
  "Run a batch Emacs with ARGS; return (STATUS . OUTPUT)."
  (with-temp-buffer
    (let ((status (apply #'call-process (expand-file-name invocation-name invocation-directory)
                         nil t nil "--batch" "-Q" args)))
      (cons status (buffer-string)))))

(ert-deftest trelvane-byte-compiles-without-a-warning ()
  (let* ((dir (make-temp-file "trelvane-compile-" t))
         (copy (expand-file-name "trelvane.el" dir)))
    (unwind-protect
        (progn
          (copy-file trelvane-test-source copy)
          ;; In a fresh Emacs, so that nothing loaded here hides a missing `require'.
          (let ((run (trelvane-test-emacs
                      "--eval" "(setq byte-compile-error-on-warn t)"
                      "-f" "batch-byte-compile" copy)))
            (should (equal run '(0 . "")))
            (should (file-exists-p (concat copy "c"))))
          ;; The fresh compile loads and works.
          (let ((run (trelvane-test-emacs
                      "-l" (concat copy "c")
                      "--eval" (format "(princ (trelvane-encode (trelvane-ping (trelvane-start :program %S) [1 1.0])))"
                                       trelvane-test-engine))))
            (should (equal run '(0 . "[1,1.0]")))))
      (delete-directory dir t))))

(ert-deftest trelvane-checkdoc-finds-nothing ()
  (let ((checkdoc-diagnostic-buffer " *trelvane-checkdoc*")
        (checkdoc-autofix-flag 'never))
    (with-current-buffer (find-file-noselect trelvane-test-source)
      (unwind-protect
          (progn
            (checkdoc-current-buffer t)
            (with-current-buffer checkdoc-diagnostic-buffer
              (should (equal (seq-filter (lambda (line) (string-match-p "^trelvane\\.el:" line))
                                         (split-string (buffer-string) "\n"))
                             nil))))
        (kill-buffer)))))

(ert-deftest trelvane-the-version-is-the-project-version ()
  (let ((project (with-temp-buffer
                   (insert-file-contents (expand-file-name "VERSION" trelvane-test-root))
                   (string-trim (buffer-string)))))
    (with-temp-buffer
      (insert-file-contents trelvane-test-source)
      (let ((info (package-buffer-info)))
        (should (equal (package-version-join (package-desc-version info)) project))
        (should (equal (package-desc-reqs info) '((emacs (28 1)))))
        (should (equal trelvane-version project))))))

(defun trelvane-test-readme-addon ()
  "The Emacs Lisp block of the README's section on Emacs add-ons."
  (with-temp-buffer
    (insert-file-contents (expand-file-name "README.md" trelvane-test-root))
    (search-forward "## Writing an add-on for Emacs")
    (search-forward "```elisp\n")
    (buffer-substring-no-properties (point) (progn (search-forward "\n```") (match-beginning 0)))))

(ert-deftest trelvane-the-readme-add-on-works-as-written ()
  (let* ((dir (make-temp-file "trelvane-addon-" t))
         (file (expand-file-name "my-addon.el" dir))
         (process-environment (cons (concat "TRELVANE_ENGINE=" trelvane-test-engine)
                                    process-environment)))
    (unwind-protect
        (progn
          (with-temp-file file (insert (trelvane-test-readme-addon)))
          (should (equal (trelvane-test-emacs "-L" (file-name-directory trelvane-test-source)
                                              "-l" file)
                         '(0 . "[12 1.0 18446744073709551615 :null]\nin flight\nunknown_command no command \"format\"\n"))))
      (delete-directory dir t))))

;;; package-test.el ends here
