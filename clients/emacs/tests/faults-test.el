;;; faults-test.el --- How the engine can fail, as the Emacs client sees it  -*- lexical-binding: t; -*-

;;; Commentary:

;; The engine killed, ending on bad input, closing its output, missing, speaking another
;; protocol or breaking it (played by the stand-in), flooding standard error, and Emacs
;; itself quitting.  Every check on a process looks at its real pid.

;;; Code:

(require 'ert)
(require 'trelvane)

(defmacro trelvane-test-with-script (var text &rest body)
  "Run BODY with VAR bound to an executable shell script holding TEXT, in a fresh folder."
  (declare (indent 2))
  `(let* ((dir (make-temp-file "trelvane-test-" t))
          (,var (expand-file-name "engine.sh" dir)))
     (unwind-protect
         (progn
           (with-temp-file ,var (insert ,text))
           (set-file-modes ,var #o755)
           ,@body)
       (delete-directory dir t))))

(defun trelvane-test-script-pid (script)
  "The pid that SCRIPT wrote beside itself, in the file pid, once it has."
  (let ((file (expand-file-name "pid" (file-name-directory script))))
    (trelvane-test-wait-until (lambda () (file-exists-p file)) 5)
    (with-temp-buffer (insert-file-contents file) (string-to-number (buffer-string)))))

(ert-deftest trelvane-killed-mid-flight-every-request-fails-with-the-signal ()
  (let* ((engine (trelvane-start :program trelvane-test-engine))
         (pid (trelvane-engine-pid engine))
         (errors nil))
    ;; The long answer cannot be written whole before the kill: nobody reads it meanwhile.
    (trelvane-request engine "ping" `((echo . ,(make-string (ash 8 20) ?k)))
                      (lambda (_ e) (push e errors)))
    (dotimes (i 10)
      (trelvane-request engine "ping" `((echo . ,i)) (lambda (_ e) (push e errors))))
    (signal-process pid 'SIGKILL)
    (should (trelvane-test-wait-until (lambda () (= (length errors) 11)) 20))
    (let ((failed (delq nil errors)))
      (should (= (length failed) 11))
      (dolist (err failed)
        (should (eq (car err) 'trelvane-exited))
        (should (equal (trelvane-error-get err :signal) 9))
        (should (equal (trelvane-error-text err)
                       (format "the engine (pid %d) was killed by SIGKILL" pid)))))
    (let ((later (trelvane-test-catch (lambda () (trelvane-ping engine 1)))))
      (should (eq (car later) 'trelvane-exited)))
    (should (= (trelvane-engine-pending-count engine) 0))
    (should (trelvane-test-gone-p pid))))

(ert-deftest trelvane-invalid-utf-8-ends-the-engine-with-its-diagnostic ()
  (let* ((stderr nil)
         (engine (trelvane-start :program trelvane-test-engine
                                 :trace (lambda (direction line)
                                          (when (eq direction 'stderr) (push line stderr)))))
         (process (trelvane--engine-process engine))
         (answers nil))
    (trelvane-request engine "ping" '((echo . "before")) (lambda (r e) (push (or e r) answers)))
    ;; Bytes that are not UTF-8, past the encoder (which refuses them), and in the same
    ;; write the line of a request that the engine, ended by them, never answers.
    (let ((id (trelvane--engine-next-id engine)))
      (setf (trelvane--engine-input-ended engine) t)
      (trelvane-request engine "ping" '((echo . "after")) (lambda (r e) (push (or e r) answers)))
      (setf (trelvane--engine-input-ended engine) nil)
      (set-process-coding-system process 'binary 'binary)
      (process-send-string process (concat (unibyte-string ?\[ ?\" #xff ?\" ?\] ?\n)
                                           (format "{\"id\":%d,\"cmd\":\"ping\"}\n" id))))
    (should (trelvane-test-wait-until (lambda () (= (length answers) 2))))
    (setq answers (nreverse answers))
    (should (equal (gethash "echo" (car answers)) "before"))
    (let ((err (cadr answers))
          (diagnostic "trelvane-engine: stream did not contain valid UTF-8"))
      (should (eq (car err) 'trelvane-exited))
      (should (equal (trelvane-error-get err :status) 1))
      (should (equal (trelvane-error-get err :diagnostic) diagnostic))
      (should (equal (trelvane-error-text err)
                     (format "the engine (pid %d) exited with status 1: %s"
                             (trelvane-engine-pid engine) diagnostic)))
      (should (equal (trelvane-engine-stderr engine) (list diagnostic)))
      (should (equal stderr (list diagnostic))))))

(ert-deftest trelvane-an-engine-that-closes-its-output-is-ended ()
  ;; Alone, and behind a wrapper whose output goes through tee (which ends when the engine
  ;; closes the pipe to it); waiting in `trelvane-request-sync', and from the timer for
  ;; asynchronous requests.  It is seen within a second.
  (trelvane-test-with-script wrapper
      (format "#!/bin/bash\nexec > >(tee -a \"${0%%/*}/answers.log\")\nexec %s\n"
              (shell-quote-argument trelvane-test-stand-in))
    (trelvane-test-with-stand-in "close-output"
      (dolist (program (list trelvane-test-stand-in wrapper))
        (dolist (wait '(sync async))
          (let* ((engine (trelvane-start :program program))
                 (pid (trelvane-engine-pid engine))
                 (start (float-time))
                 (err nil))
            (if (eq wait 'sync)
                (setq err (trelvane-test-catch (lambda () (trelvane-ping engine 1 10))))
              (trelvane-request engine "ping" nil (lambda (_ e) (setq err e)))
              (trelvane-test-wait-until (lambda () err) 10))
            (should (< (- (float-time) start) 1.0))
            (should (eq (car err) 'trelvane-exited))
            (should (trelvane-error-get err :output-closed))
            (should (string-match-p "closed its standard output while still running"
                                    (trelvane-error-text err)))
            (should (trelvane-test-wait-gone pid))))))))

(ert-deftest trelvane-a-program-that-cannot-run-is-a-start-error ()
  (let* ((dir (make-temp-file "trelvane-test-" t))
         (plain (expand-file-name "plain" dir))
         (text (expand-file-name "text" dir))
         (exec-path (list dir)))
    (unwind-protect
        (progn
          (with-temp-file plain (insert "#!/bin/sh\n"))
          (set-file-modes plain #o644)
          (with-temp-file text (insert "not a program\n"))
          (set-file-modes text #o755)
          (dolist (case `((,(expand-file-name "missing" dir) "No such file or directory")
                          (,plain "Permission denied")
                          (,text "Exec format error")
                          (,dir "is a directory")
                          (nil "not found on exec-path")))
            (let* ((process-environment (cons "TRELVANE_ENGINE" process-environment))
                   (err (trelvane-test-catch (lambda () (trelvane-start :program (car case))))))
              (should (eq (car err) 'trelvane-start-error))
              (should (equal (trelvane-error-get err :program) (or (car case) "trelvane-engine")))
              (should (string-match-p (cadr case) (trelvane-error-get err :reason)))
              (should (string-match-p (regexp-quote (or (car case) "trelvane-engine"))
                                      (trelvane-error-text err))))))
      (delete-directory dir t))))

(ert-deftest trelvane-the-program-comes-from-the-environment-then-exec-path ()
  (let ((process-environment (cons "TRELVANE_ENGINE=/nonexistent/from-env" process-environment)))
    (should (equal (trelvane-error-get (trelvane-test-catch #'trelvane-start) :program)
                   "/nonexistent/from-env")))
  (let* ((dir (make-temp-file "trelvane-test-" t))
         (exec-path (list dir))
         (process-environment (cons "TRELVANE_ENGINE" process-environment)))
    (unwind-protect
        (progn
          (make-symbolic-link trelvane-test-engine (expand-file-name "trelvane-engine" dir))
          (let ((engine (trelvane-start)))
            (should (eql (trelvane-ping engine 1) 1))
            (trelvane-close engine)))
      (delete-directory dir t))))

(ert-deftest trelvane-leaving-start-early-leaves-no-process ()
  ;; The engine never answers "hello"; a quit, or a throw, ends the wait for it.  The
  ;; caller has no engine object to close, so the client must end both processes.
  (dolist (leave (list (lambda () (signal 'quit nil))
                       (lambda () (throw 'trelvane-test-leave nil))))
    (trelvane-test-with-script script "#!/bin/sh\necho $$ > \"${0%/*}/pid\"\nexec sleep 600\n"
      (let ((before (process-list))
            (timer (run-at-time 0.5 nil leave)))
        (unwind-protect
            (catch 'trelvane-test-leave
              (condition-case nil (trelvane-start :program script :start-timeout 30) (quit nil)))
          (cancel-timer timer))
        (should (trelvane-test-wait-gone (trelvane-test-script-pid script)))
        (should (equal (cl-set-difference (process-list) before) nil))))))

(ert-deftest trelvane-an-engine-behind-a-wrapper-that-moves-its-output-works ()
  ;; The wrapper's output goes through tee, so the engine's descriptor 1 is not the pipe
  ;; the client reads; the pipe is still open, and the answers still come.
  (trelvane-test-with-script script
      (format "#!/bin/bash\nexec > >(tee -a \"${0%%/*}/answers.log\")\nexec %s\n"
              (shell-quote-argument trelvane-test-engine))
    (let ((engine (trelvane-start :program script)))
      (unwind-protect
          (dotimes (i 3)
            (should (eql (trelvane-ping engine i 5) i))
            ;; Past the interval of the output check, so that each ping runs it.
            (sleep-for (* 1.5 trelvane--watch-interval)))
        (trelvane-close engine 1)))))

(ert-deftest trelvane-a-bare-program-name-is-found-on-exec-path ()
  (let* ((dir (make-temp-file "trelvane-test-" t))
         (elsewhere (make-temp-file "trelvane-test-" t))
         (exec-path (list dir))
         (process-environment (cons "TRELVANE_ENGINE" process-environment)))
    (unwind-protect
        (progn
          (make-symbolic-link trelvane-test-engine (expand-file-name "my-engine" dir))
          ;; A file of that name in the current folder is not what a bare name means.
          (make-symbolic-link "/bin/false" (expand-file-name "my-engine" elsewhere))
          (let* ((default-directory (file-name-as-directory elsewhere))
                 (engine (trelvane-start :program "my-engine")))
            (should (eql (trelvane-ping engine 1) 1))
            (trelvane-close engine))
          (let ((err (trelvane-test-catch (lambda () (trelvane-start :program "no-such-engine")))))
            (should (eq (car err) 'trelvane-start-error))
            (should (equal (trelvane-error-get err :program) "no-such-engine"))
            (should (equal (trelvane-error-get err :reason) "not found on exec-path"))))
      (delete-directory dir t)
      (delete-directory elsewhere t))))

(ert-deftest trelvane-the-tests-run-in-an-emacs-that-ignores-sigpipe ()
  ;; The runner sees to it; a batch Emacs that does not is ended by a write that races an
  ;; engine's exit.
  (should (trelvane-test-sigpipe-ignored-p)))

(ert-deftest trelvane-an-engine-that-closes-its-input-is-not-written-to ()
  ;; The engine runs on with its input closed: a write would raise SIGPIPE, which ends a
  ;; batch Emacs that keeps the signal's default action, as this child does.
  (trelvane-test-with-stand-in "close-input"
    (with-temp-buffer
      (let* ((code (format "(let ((e (trelvane-start :program %S))) (princ (car (condition-case err (trelvane-ping e 1 5) (trelvane-error err)))) (princ (trelvane-engine-pid e)))"
                           trelvane-test-stand-in))
             (status (call-process "env" nil '(t nil) nil "--default-signal=PIPE"
                                   (expand-file-name invocation-name invocation-directory)
                                   "--batch" "-Q" "-L" (expand-file-name "clients/emacs" trelvane-test-root)
                                   "-l" "trelvane" "--eval" code)))
        (should (equal status 0))
        (should (string-match "\\`trelvane-exited\\([0-9]+\\)\\'" (buffer-string)))
        ;; The engine, which reads nothing, was ended.
        (should (trelvane-test-wait-gone (string-to-number (match-string 1 (buffer-string)))))))))

(ert-deftest trelvane-requests-racing-an-engine-s-exit-all-settle ()
  ;; The engine answers "hello" and ends 0.2 s later while requests are written as fast as
  ;; they can be: each one fails with `trelvane-exited', none is left waiting.
  (trelvane-test-with-script script
      "#!/bin/sh\nIFS= read -r line\nprintf '%s\\n' '{\"id\":1,\"ok\":true,\"result\":{\"commands\":[\"hello\",\"ping\",\"shutdown\"],\"engine\":\"0.0.0\",\"protocol\":1}}'\nsleep 0.2\n"
    (let ((engine (trelvane-start :program script)) (sent 0) (errors nil) (refused nil))
      (while (not refused)
        (condition-case err
            (progn (trelvane-request engine "ping" nil (lambda (_ e) (push (car e) errors)))
                   (setq sent (1+ sent)))
          (trelvane-exited (setq refused err))))
      (should (trelvane-test-wait-until (lambda () (= (length errors) sent)) 5))
      (should (> sent 0))
      (should (equal (delete-dups errors) '(trelvane-exited))))))

(ert-deftest trelvane-another-protocol-is-refused-and-the-engine-shut-down ()
  (trelvane-test-with-stand-in "mismatch"
    (let* ((sent nil)
           (err (trelvane-test-catch
                 (lambda () (trelvane-start :program trelvane-test-stand-in
                                            :trace (lambda (d line) (when (eq d 'send) (push line sent))))))))
      (should (eq (car err) 'trelvane-protocol-mismatch))
      (should (equal (trelvane-error-text err) "the add-on speaks protocol 1, and this engine speaks 2"))
      (should (equal (nreverse sent) '("{\"id\":1,\"cmd\":\"hello\",\"args\":{\"protocol\":1}}"
                                       "{\"id\":2,\"cmd\":\"shutdown\",\"args\":null}"))))))

(ert-deftest trelvane-answers-out-of-order-fail-every-request-and-stop-the-engine ()
  (dolist (mode '("wrong-id" "garbage"))
    (trelvane-test-with-stand-in mode
      (let* ((engine (trelvane-start :program trelvane-test-stand-in))
             (errors nil))
        (dotimes (i 3)
          (trelvane-request engine "ping" `((echo . ,i)) (lambda (_ e) (push e errors))))
        (should (trelvane-test-wait-until (lambda () (= (length errors) 3))))
        (dolist (err errors)
          (should (eq (car err) 'trelvane-protocol-error)))
        (should (string-match-p (if (equal mode "wrong-id") "request 2" "request 2")
                                (trelvane-error-text (car (last errors)))))
        (should (eq (car (trelvane-test-catch (lambda () (trelvane-ping engine 4))))
                    'trelvane-protocol-error))
        (should (trelvane-test-wait-gone (trelvane-engine-pid engine)))))))

(ert-deftest trelvane-a-bad-request-without-id-settles-the-oldest-request ()
  (trelvane-test-with-stand-in "null-id"
    (let ((engine (trelvane-start :program trelvane-test-stand-in)))
      (unwind-protect
          (progn
            (dotimes (_ 2)
              (let ((err (trelvane-test-catch (lambda () (trelvane-ping engine 1 5)))))
                (should (eq (car err) 'trelvane-engine-error))
                (should (equal (trelvane-error-get err :code) "bad_request"))
                (should (equal (trelvane-error-get err :message)
                               "not a request: expected value at line 1 column 1"))))
            (should (trelvane-engine-live-p engine)))
        (trelvane-close engine 0.2)))))

(ert-deftest trelvane-a-flood-on-standard-error-cannot-wedge-the-client ()
  ;; A megabyte on standard error before the engine starts: an undrained pipe would block
  ;; it before it ever answers "hello".
  (trelvane-test-with-stand-in "noisy"
    (let ((engine (trelvane-start :program trelvane-test-stand-in :start-timeout 20)))
      (unwind-protect
          (progn
            (should (eql (trelvane-ping engine 1) 1))
            (should (trelvane-test-wait-until
                     (lambda () (equal (last (trelvane-engine-stderr engine)) '("end")))))
            (should (<= (length (trelvane-engine-stderr engine)) 200))
            (should (<= (length (car (trelvane-engine-stderr engine))) 4096)))
        (trelvane-close engine)))))

(ert-deftest trelvane-no-engine-outlives-emacs ()
  ;; The stalled stand-in never reads its input again, so only the client's hook on
  ;; `kill-emacs' can end it.
  (dolist (program (list trelvane-test-engine trelvane-test-stand-in))
    (trelvane-test-with-stand-in "stall"
      (with-temp-buffer
        (let* ((code (format "(progn (setq e (trelvane-start :program %S)) (princ (format \"%%d\\n\" (trelvane-engine-pid e))) (trelvane-request e \"ping\" nil #'ignore) (kill-emacs 0))" program))
               (status (call-process (expand-file-name invocation-name invocation-directory)
                                     nil t nil "--batch" "-Q" "-L"
                                     (expand-file-name "clients/emacs" trelvane-test-root)
                                     "-l" "trelvane" "--eval" code))
               (pid (string-to-number (buffer-string))))
          (should (equal status 0))
          (should (> pid 0))
          (should (trelvane-test-wait-gone pid)))))))

;;; faults-test.el ends here
