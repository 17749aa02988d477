// The sign-in screens: e-mail code, the second factor (authenticator code or
// backup code), sign-up, the Apple callback, and the two pages a new account
// passes (onboarding, subscribe). Every failure shows the host's text in the
// form's alert line; what was typed stays in the form.

import { useSignal, type Signal } from "@preact/signals";
import type { ComponentChildren, Ref } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { errorText } from "../../ipc";
import { appleAuthorizationUrl, checkAppleCallback, forgetAppleAttempt } from "./apple";
import type { MainApp } from "./app";
import { twoFactorChallenge, TWO_FACTOR_STORAGE_KEY, HOME } from "./routes";
import { useAction } from "./use-action";

export const SIGNUP_REQUIRED_TEXT = "Email and name are required";
export const CHALLENGE_MISSING_TEXT = "This sign-in has expired. Please start again.";

function storage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function Card(props: { title: string; subtitle?: string; children: ComponentChildren }) {
  return (
    <main class="signin" data-screen="signin">
      <section class="signin-card">
        <div class="signin-brand" aria-hidden="true">
          T
        </div>
        <h1>{props.title}</h1>
        {props.subtitle ? <p class="signin-subtitle">{props.subtitle}</p> : null}
        {props.children}
      </section>
    </main>
  );
}

function Alert(props: { text: string | null }) {
  return props.text ? (
    <p class="form-error" role="alert" id="signin-error">
      {props.text}
    </p>
  ) : null;
}

// A labelled text field bound to a signal.
function Field(props: {
  label: string;
  id: string;
  value: Signal<string>;
  type?: string;
  autoComplete?: string;
  inputMode?: "numeric" | "text";
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
}) {
  const { label, value, inputRef, ...input } = props;
  return (
    <label>
      {label}
      <input {...input} ref={inputRef} value={value.value} onInput={(e) => (value.value = (e.target as HTMLInputElement).value)} />
    </label>
  );
}

// A form's submit button, naming what runs while it is busy.
function Submit(props: { id: string; busy: Signal<boolean>; idle: string; working: string }) {
  return (
    <button class="primary" type="submit" disabled={props.busy.value} id={props.id}>
      {props.busy.value ? props.working : props.idle}
    </button>
  );
}

// A link to another route of the window, in the card's footer.
function RouteLink(props: { app: MainApp; to: string; children: ComponentChildren }) {
  return (
    <a href={`#${props.to}`} onClick={(e) => (e.preventDefault(), props.app.router.navigate(props.to))}>
      {props.children}
    </a>
  );
}

// The second-factor challenge is kept in session storage as well as in the
// address, so that a reload of the page keeps it; storage may be refused.
function keepChallenge(challenge: string | null): void {
  try {
    if (challenge === null) storage()?.removeItem(TWO_FACTOR_STORAGE_KEY);
    else storage()?.setItem(TWO_FACTOR_STORAGE_KEY, challenge);
  } catch {
    // the address carries it
  }
}

function ProviderButtons({ app, onError }: { app: MainApp; onError: (text: string | null) => void }) {
  const waiting = useSignal<string | null>(null);
  const start = async (provider: "Apple" | "Google") => {
    onError(null);
    try {
      if (provider === "Google") await app.bridge.request("GET_GOOGLE_AUTH_URL");
      else {
        const store = storage();
        if (!store) throw new Error("Apple sign-in needs the page's session storage.");
        await app.bridge.request("GET_APPLE_AUTH_URL", { authorizationUrl: appleAuthorizationUrl(store) });
      }
      waiting.value = `Finish signing in with ${provider} in your browser.`;
    } catch (e) {
      onError(errorText(e));
    }
  };
  return (
    <div class="signin-providers">
      <button type="button" class="provider" id="signin-apple" onClick={() => void start("Apple")}>
        Continue with Apple
      </button>
      <button type="button" class="provider" id="signin-google" onClick={() => void start("Google")}>
        Continue with Google
      </button>
      {waiting.value ? <p class="signin-hint">{waiting.value}</p> : null}
    </div>
  );
}

export function LoginScreen({ app }: { app: MainApp }) {
  const email = useSignal("");
  const code = useSignal("");
  const step = useSignal<"email" | "code">("email");
  const info = useSignal<string | null>(null);
  const { busy, error, run } = useAction();
  const codeInput = useRef<HTMLInputElement>(null);
  const hostError = app.authError.value;

  useEffect(() => {
    if (step.value === "code") codeInput.current?.focus();
  }, [step.value]);

  const sendCode = (e: Event) => {
    e.preventDefault();
    void run(async () => {
      const answer = (await app.bridge.request("INITIATE_EMAIL_AUTH", { email: email.value })) as {
        status?: string;
        message?: string;
      };
      if (answer?.status && answer.status !== "success") throw new Error(answer.message || answer.status);
      info.value = answer?.message || `We sent a code to ${email.value.trim()}.`;
      step.value = "code";
    });
  };

  const verify = (e: Event) => {
    e.preventDefault();
    void run(async () => {
      const answer = (await app.bridge.request("VERIFY_EMAIL_LOGIN", {
        email: email.value,
        verificationToken: code.value.trim(),
      })) as { status?: string; requiresTwoFactor?: boolean; tempToken?: string | null; message?: string | null };
      if (answer?.requiresTwoFactor) {
        const challenge = answer.tempToken ?? "";
        keepChallenge(challenge);
        app.router.navigate(`/2fa-verify${redirectQuery(app)}#token=${encodeURIComponent(challenge)}`);
        return;
      }
      if (answer?.status !== "success") throw new Error(answer?.message || "Sign-in failed");
      info.value = "Signing in…";
    });
  };

  return (
    <Card title="Sign in to Tavrenlok" subtitle="Your library, clipboard and launcher in one place.">
      <Alert text={error.value ?? hostError} />
      {step.value === "email" ? (
        <form class="signin-form" id="login-email-form" onSubmit={sendCode}>
          <Field label="E-mail" id="login-email" type="email" autoComplete="email" autoFocus value={email} />
          <Submit id="login-send-code" busy={busy} idle="Send sign-in code" working="Sending…" />
        </form>
      ) : (
        <form class="signin-form" id="login-code-form" onSubmit={verify}>
          {info.value ? <p class="signin-hint">{info.value}</p> : null}
          <Field label="Code from the e-mail" id="login-code" inputRef={codeInput} inputMode="numeric" autoComplete="one-time-code" value={code} />
          <Submit id="login-verify" busy={busy} idle="Sign in" working="Checking…" />
          <button type="button" class="link" onClick={() => (step.value = "email")}>
            Use another e-mail
          </button>
        </form>
      )}
      <div class="signin-divider">
        <span>or</span>
      </div>
      <ProviderButtons app={app} onError={(text) => (error.value = text)} />
      <p class="signin-footer">
        New here?{" "}
        <RouteLink app={app} to="/signup">
          Create an account
        </RouteLink>
      </p>
    </Card>
  );
}

function redirectQuery(app: MainApp): string {
  const redirect = app.router.route.query.get("redirect");
  return redirect ? `?redirect=${encodeURIComponent(redirect)}` : "";
}

export function TwoFactorScreen({ app }: { app: MainApp }) {
  const route = app.router.route;
  const challenge = twoFactorChallenge(route, storage());
  const useBackup = useSignal(false);
  const code = useSignal("");
  const { busy, error, run } = useAction();

  const submit = (e: Event) => {
    e.preventDefault();
    if (!challenge) {
      error.value = CHALLENGE_MISSING_TEXT;
      return;
    }
    void run(async () => {
      const type = useBackup.value ? "RECOVER_TOTP" : "VERIFY_TOTP";
      const fields = useBackup.value
        ? { challenge, backupCode: code.value.trim() }
        : { challenge, code: code.value.trim() };
      const answer = (await app.bridge.request(type, fields)) as { status?: string; message?: string };
      if (answer?.status !== "success") throw new Error(answer?.message || "Invalid code");
      keepChallenge(null);
    });
  };

  return (
    <Card
      title="Two-step verification"
      subtitle={
        useBackup.value
          ? "Enter one of the backup codes you saved when you turned on two-step verification."
          : "Enter the 6-digit code from your authenticator app."
      }
    >
      <Alert text={error.value ?? (challenge ? null : CHALLENGE_MISSING_TEXT)} />
      <form class="signin-form" id="twofactor-form" onSubmit={submit}>
        <Field
          label={useBackup.value ? "Backup code" : "Authentication code"}
          id="twofactor-code"
          autoFocus
          inputMode={useBackup.value ? "text" : "numeric"}
          autoComplete="one-time-code"
          value={code}
        />
        <Submit id="twofactor-submit" busy={busy} idle="Verify" working="Checking…" />
        <button
          type="button"
          class="link"
          id="twofactor-toggle"
          onClick={() => {
            useBackup.value = !useBackup.value;
            code.value = "";
            error.value = null;
          }}
        >
          {useBackup.value ? "Use your authenticator app" : "Use a backup code"}
        </button>
      </form>
      <p class="signin-footer">
        <RouteLink app={app} to="/login">
          Back to sign-in
        </RouteLink>
      </p>
    </Card>
  );
}

export function SignupScreen({ app }: { app: MainApp }) {
  const query = app.router.route.query;
  const prefill = app.signupPrefill.value;
  const email = useSignal(query.get("email") ?? prefill.email);
  const name = useSignal(query.get("name") ?? prefill.name);
  const picture = query.get("picture") ?? prefill.picture;
  const { busy, error, run } = useAction();

  const submit = (e: Event) => {
    e.preventDefault();
    if (!email.value.trim() || !name.value.trim()) {
      error.value = SIGNUP_REQUIRED_TEXT;
      return;
    }
    void run(async () => {
      const answer = (await app.bridge.request("CREATE_NEW_USER", {
        email: email.value.trim(),
        name: name.value.trim(),
        picture: picture || null,
      })) as { status?: string; message?: string };
      if (answer?.status && answer.status !== "success") throw new Error(answer.message || answer.status);
    });
  };

  return (
    <Card title="Create your account" subtitle="A name and an e-mail address are all it takes.">
      <Alert text={error.value} />
      <form class="signin-form" id="signup-form" onSubmit={submit}>
        <Field label="Name" id="signup-name" autoComplete="name" value={name} />
        <Field label="E-mail" id="signup-email" type="email" autoComplete="email" value={email} />
        <Submit id="signup-submit" busy={busy} idle="Create account" working="Creating…" />
      </form>
      <p class="signin-footer">
        Have an account?{" "}
        <RouteLink app={app} to="/login">
          Sign in
        </RouteLink>
      </p>
    </Card>
  );
}

export function AppleCallbackScreen({ app }: { app: MainApp }) {
  const error = useSignal<string | null>(null);
  useEffect(() => {
    const store = storage();
    const result = checkAppleCallback(app.router.route, store);
    if (result.kind === "cancelled") {
      forgetAppleAttempt(store);
      app.router.navigate("/login", { replace: true });
      return;
    }
    if (result.kind === "error") {
      error.value = result.message;
      return;
    }
    forgetAppleAttempt(store);
    // The tokens leave the address before anything else happens.
    app.router.navigate("/auth/apple/callback", { replace: true });
    void (async () => {
      try {
        const answer = (await app.bridge.request("LOGIN_WITH_APPLE", {
          identityToken: result.identityToken,
          nonce: result.nonce,
          name: result.name,
        })) as { status?: string; data?: { temp_token?: string }; message?: string };
        if (answer?.status === "pending_2fa") {
          const challenge = answer.data?.temp_token ?? "";
          keepChallenge(challenge);
          app.router.navigate(`/2fa-verify#token=${encodeURIComponent(challenge)}`);
        } else if (answer?.status !== "success") {
          error.value = answer?.message || "Apple sign-in failed";
        }
      } catch (e) {
        error.value = errorText(e);
      }
    })();
    // Runs once per arrival on the callback.
  }, []);

  return (
    <Card title="Signing in with Apple" subtitle={error.value ? undefined : "One moment…"}>
      <Alert text={error.value} />
      {error.value ? (
        <p class="signin-footer">
          <RouteLink app={app} to="/login">
            Back to sign-in
          </RouteLink>
        </p>
      ) : null}
    </Card>
  );
}

export function OnboardingScreen({ app }: { app: MainApp }) {
  const name = (app.user.value?.name as string | undefined) ?? "";
  return (
    <Card title={name ? `Welcome, ${name}` : "Welcome to Tavrenlok"} subtitle="Here is how to get going.">
      <ul class="onboarding-list">
        <li>Open the launcher with its shortcut to search your library and clipboard from anywhere.</li>
        <li>Save notes and tasks from the composer; they appear here at once.</li>
        <li>Organise items into collections and tags in the sidebar.</li>
      </ul>
      <button class="primary" type="button" id="onboarding-done" onClick={() => app.router.navigate(HOME)}>
        Open my library
      </button>
    </Card>
  );
}

export function SubscribeScreen({ app }: { app: MainApp }) {
  return (
    <Card title="A subscription is needed" subtitle="This feature is part of a paid plan of your account.">
      <p class="signin-hint">Manage your plan in your account on the web, then come back here.</p>
      <button class="primary" type="button" onClick={() => app.router.navigate(HOME)}>
        Back to my library
      </button>
    </Card>
  );
}
