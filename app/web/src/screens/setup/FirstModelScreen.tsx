import { saveConfig } from "../../models/configActions";
import { draftToConfig, isDraftComplete, type ModelDraft } from "../../models/draft";
import { ModelForm } from "../../models/ModelForm";
import { pageStore, usePageStore } from "../../store/pageStore";
import { Text } from "../../ui";

// The first configuration is always the default one.
const markDefault = (draft: ModelDraft) => pageStore.getState().setFirstModelDraft({ ...draft, is_default: true });

function submit() {
  const draft = pageStore.getState().firstModelDraft;
  if (!isDraftComplete(draft)) return;
  // A failed save leaves the screen with its values; the save flag comes back down by itself.
  saveConfig(draftToConfig({ ...draft, is_default: true }), ({ id }) => {
    const state = pageStore.getState();
    state.setFirstModelDraft({ ...state.firstModelDraft, id });
  }).catch(() => {});
}

export function FirstModelScreen() {
  const draft = usePageStore((state) => state.firstModelDraft);
  const saving = usePageStore((state) => state.configSaving);
  // A fresh draft (after a sign-in, or when the last configuration went) starts the form over.
  const epoch = usePageStore((state) => state.firstModelDraftEpoch);
  // The form's action bar stays at the bottom while the fields scroll (--bottom-pad); a field reached by the
  // keyboard is scrolled out from under it (scroll-pb: the bar's height).
  return (
    <div className="h-screen scroll-pb-28 overflow-y-auto bg-app-panel px-app-page-x py-(--bottom-pad) text-app-text-primary [--bottom-pad:1.5rem] md:px-app-setup-x">
      <div className="mx-auto flex w-full max-w-app-model-form flex-col gap-app-form-gap">
        <Text as="h1" variant="page-title" weight="semibold" className="text-center">
          配置默认模型
        </Text>
        <ModelForm
          key={epoch}
          draft={draft}
          busy={saving}
          submitLabel="保存并继续"
          onChange={markDefault}
          onSubmit={submit}
        />
      </div>
    </div>
  );
}
